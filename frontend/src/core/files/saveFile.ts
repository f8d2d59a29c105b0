import { saveDownload } from './pageFiles';

// Every file a screen hands to the user leaves through here: saved to the Downloads folder, its
// address released once the download has taken it.
export function saveFile(blob: Blob, fileName: string): void {
  const url = saveDownload(blob, fileName);
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
