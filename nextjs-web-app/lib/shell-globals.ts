// The page side of the desktop shell: the object its bridge script installs
// before any page script runs (invoke, listen, emit), and its internals.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellInterface {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<unknown>;
}

export const SHELL_NAME = 'davevozorar';
export const SHELL_PUBLIC_GLOBAL = '__DAVEVOZORAR__';
export const SHELL_INTERNALS_GLOBAL = '__DAVEVOZORAR_DELIVER__';
// Names earlier versions of the shell used (its IPC object, its metadata
// object, an object named after it); still honoured when present.
export const SHELL_IPC_GLOBAL = '__DAVEVOZORAR_IPC__';
export const SHELL_OLDER_GLOBALS = [SHELL_IPC_GLOBAL, '__DAVEVOZORAR_METADATA__', SHELL_NAME];

type Globals = Record<string, unknown>;

function globals(): Globals | null {
  return typeof window === 'undefined' ? null : (window as unknown as Globals);
}

// True when the bridge script's globals are on the window.
export function hasShellGlobals(): boolean {
  const g = globals();
  return !!g && (g[SHELL_PUBLIC_GLOBAL] !== undefined || g[SHELL_INTERNALS_GLOBAL] !== undefined);
}

export function hasOlderShellGlobals(): boolean {
  const g = globals();
  return !!g && SHELL_OLDER_GLOBALS.some((name) => g[name] !== undefined);
}

// The shell's script interface, or null outside the desktop host.
export function shellInterface(): ShellInterface | null {
  const g = globals();
  const shell = g?.[SHELL_PUBLIC_GLOBAL] as ShellInterface | undefined;
  return shell && typeof shell.invoke === 'function' ? shell : null;
}
