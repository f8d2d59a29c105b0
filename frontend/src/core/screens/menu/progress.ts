// A run of writes one after another, as its progress bar shows it.
export interface ProgressState {
  label: string;
  done: number;
  total: number;
}
