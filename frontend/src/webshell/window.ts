import { invoke } from './core';
import { listen, type UnlistenFn } from './event';
import { webshellInternals } from './internals';

export class LogicalSize {
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
}

export interface WebshellWindow {
  readonly label: string;
  isFullscreen(): Promise<boolean>;
  setFullscreen(value: boolean): Promise<void>;
  isMaximized(): Promise<boolean>;
  maximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
  setSize(size: LogicalSize): Promise<void>;
  center(): Promise<void>;
  onResized(handler: (size: unknown) => void): Promise<UnlistenFn>;
}

// The window commands of the shell take the window's label; the page lives in one window.
export function getCurrentWindow(): WebshellWindow {
  const label = webshellInternals()?.metadata?.currentWindow?.label ?? 'main';
  const call = <T>(command: string, args: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${command}`, { label, ...args });
  return {
    label,
    isFullscreen: () => call<boolean>('is_fullscreen'),
    setFullscreen: (value) => call('set_fullscreen', { value }),
    isMaximized: () => call<boolean>('is_maximized'),
    maximize: () => call('maximize'),
    toggleMaximize: () => call('toggle_maximize'),
    minimize: () => call('minimize'),
    close: () => call('close'),
    setSize: (size) => call('set_size', { value: { Logical: { width: size.width, height: size.height } } }),
    center: () => call('center'),
    onResized: (handler) => listen('webshell://resize', handler),
  };
}
