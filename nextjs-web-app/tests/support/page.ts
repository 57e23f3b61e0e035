// A page environment for the logic tests: a window with a location, and
// optionally the desktop shell's bridge object. The bridge stand-in records
// each call as the text the real bridge posts (JSON.stringify of the
// arguments, so absent arguments stay absent) and answers from `reply`;
// a thrown string is the shell's rejection with the command's error text.
// The real bridge is exercised by the end-to-end test in the window.

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
  text: string;
}

export interface PageOptions {
  shell?: boolean;
  reply?: (cmd: string, args: Record<string, unknown>) => unknown;
  href?: string;
  userAgent?: string;
  extraGlobals?: Record<string, unknown>;
  fetch?: (url: string) => Promise<{ ok: boolean; status: number; statusText: string; json(): Promise<unknown> }>;
}

export function installPage(options: PageOptions = {}): RecordedCall[] {
  const calls: RecordedCall[] = [];
  const url = new URL(options.href ?? 'https://127.0.0.1:28741/index.html');
  const win: Record<string, unknown> = {
    location: { protocol: url.protocol, hostname: url.hostname, port: url.port, hash: url.hash, search: url.search },
    addEventListener: () => {},
    ...options.extraGlobals,
  };
  if (options.shell) {
    win.__DAVEVOZORAR__ = {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        const text = JSON.stringify(args);
        calls.push({ cmd, args: JSON.parse(text), text });
        return options.reply ? options.reply(cmd, JSON.parse(text)) : null;
      },
      listen: async () => () => {},
      emit: async () => null,
    };
  }
  Object.assign(globalThis, { window: win });
  Object.defineProperty(globalThis, 'navigator', {
    value: { userAgent: options.userAgent ?? 'Mozilla/5.0 AppleWebKit/605.1.15' },
    configurable: true,
    writable: true,
  });
  if (options.fetch) Object.assign(globalThis, { fetch: options.fetch });
  return calls;
}

export function removePage(): void {
  delete (globalThis as Record<string, unknown>).window;
}

// Lets the promises that were started but not awaited run.
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// A Map-backed Storage with a switch that makes writes fail the way a full
// quota does.
export class MemoryStorage {
  private map = new Map<string, string>();
  failWrites: Error | null = null;
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return Array.from(this.map.keys())[i] ?? null;
  }
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw this.failWrites;
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
}
