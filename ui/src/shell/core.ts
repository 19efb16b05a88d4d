// The page library of the window shell: the only page code that knows the transport.
// Commands go to the script message handler "lumarko"; events arrive through
// window.__LUMARKO_IPC__, which the shell installs before the page runs.

type Reply = { ok: boolean; reply: unknown };
type EventHandler = (event: { event: string; payload: unknown }) => void;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface IpcGlobal {
  event(name: string, payload: unknown): void;
  attach(sink: (name: string, payload: unknown) => void): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __LUMARKO_IPC__?: IpcGlobal;
    __LUMARKO_IPC_LABEL__?: string;
  }
}

const listeners = new Map<string, Set<EventHandler>>();
let attachedTo: IpcGlobal | null = null;

function handler(): MessageHandler {
  const h = window.webkit?.messageHandlers?.lumarko;
  if (!h) throw new Error("Die Verbindung zum Programm fehlt.");
  return h;
}

function attach() {
  const ipc = window.__LUMARKO_IPC__;
  if (!ipc || attachedTo === ipc) return;
  attachedTo = ipc;
  ipc.attach((name, payload) => {
    for (const cb of listeners.get(name) ?? []) cb({ event: name, payload });
  });
}

function parseReply(raw: unknown): Reply {
  const value = typeof raw === "string" ? JSON.parse(raw) : raw;
  if (!value || typeof value !== "object" || !("ok" in value)) throw new Error("Ungültige Antwort des Programms");
  return value as Reply;
}

/** The shape of `invoke`, for the client and the stand-ins of tests. */
export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

/** Calls a command; rejects with the command's error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = parseReply(await handler().postMessage({ cmd, args }));
  if (!reply.ok) throw typeof reply.reply === "string" ? reply.reply : JSON.stringify(reply.reply);
  return reply.reply as T;
}

/** Subscribes to an event from any window; the promise yields the unsubscribe function. */
export async function listen<T = unknown>(
  event: string,
  cb: (event: { event: string; payload: T }) => void,
): Promise<() => void> {
  const set = listeners.get(event) ?? new Set<EventHandler>();
  listeners.set(event, set);
  const entry = cb as EventHandler;
  set.add(entry);
  // Attaching drains the events the shell buffered before the first listener.
  attach();
  return () => set.delete(entry);
}

/** Sends an event to every window. */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}

/** Sends an event to the windows of one label. */
export async function emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload });
}

/** The label of the window this page runs in ("main" or "full"). */
export function currentWindowLabel(): string {
  return window.__LUMARKO_IPC_LABEL__ ?? "main";
}

/** URL of a local file through the shell's asset scheme. */
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

/** The window this page runs in, through the shell's window operations. */
export interface AppWindow {
  label: string;
  close(): Promise<void>;
  setFocus(): Promise<void>;
  setFullscreen(value: boolean): Promise<void>;
  /**
   * Takes over the window's close button: the shell then asks the page, which closes with
   * `close()` once it is done. Yields the unsubscribe function.
   */
  onCloseRequested(cb: () => void): Promise<() => void>;
}

/** The shell's event for a close request of the window. */
export const closeRequestedEventName = "lumarko://close-requested";

export function getCurrentWindow(): AppWindow {
  const label = currentWindowLabel();
  return {
    label,
    close: () => invoke<void>("plugin:window|close", { label }),
    setFocus: () => invoke<void>("plugin:window|set_focus", { label }),
    setFullscreen: (value) => invoke<void>("plugin:window|set_fullscreen", { label, value }),
    onCloseRequested: async (cb) => {
      const stop = await listen(closeRequestedEventName, () => cb());
      // The shell keeps asking the page only while it knows of the hook.
      await invoke<void>("plugin:event|listen", { event: closeRequestedEventName, label });
      return () => {
        stop();
        // The handler is already detached on this side; a listener left in the shell finds no one to call.
        void invoke<void>("plugin:event|unlisten", { event: closeRequestedEventName, label }).catch(() => {});
      };
    },
  };
}

/** A fresh id for abandonable media work (waveforms, keyframes, conversions). */
export function newRequestId(): string {
  return crypto.randomUUID();
}

export interface WebviewWindowOptions {
  url: string;
  title?: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  fullscreen?: boolean;
  decorations?: boolean;
  resizable?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  focus?: boolean;
  visible?: boolean;
  backgroundThrottling?: boolean;
}

/** Opens a window with the app's own page under `label`; rejects with the shell's reason. */
export function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<void> {
  return invoke<void>("plugin:webview|create_webview_window", { label, ...options });
}

/** A window being created; `onceError` hears once when the shell could not create it. */
export function openWebviewWindow(label: string, options: WebviewWindowOptions) {
  const created = createWebviewWindow(label, options);
  return {
    created,
    onceError(cb: (error: unknown) => void) {
      created.catch(cb);
    },
  };
}

/** A monitor in physical pixels; `workArea` leaves out panels and docks. */
export interface Monitor {
  name?: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea?: { position: { x: number; y: number }; size: { width: number; height: number } } | null;
  scaleFactor: number;
}

/** The monitor that shows this window, or null. */
export function currentMonitor(): Promise<Monitor | null> {
  return invoke<Monitor | null>("plugin:window|current_monitor", { label: currentWindowLabel() });
}

/** Window operations on the window of a label (the full window's own show, size and place). */
export function windowCall(label: string, op: "show" | "close" | "set_focus" | "set_size" | "set_position", args: Record<string, unknown> = {}) {
  return invoke<void>(`plugin:window|${op}`, { label, ...args });
}

/** The program's version. */
export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** The labels of the open windows. */
export function getAllWindows(): Promise<string[]> {
  return invoke<string[]>("plugin:window|get_all_windows");
}

/** A file drag over the web view; the position is in physical pixels. */
export type DragDropEvent =
  | { type: "enter" | "over"; paths: string[]; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

/** The shell's name for file drags over the web view. */
export const dragDropEventName = "lumarko://drag-drop";

/** Hears files dragged from the file manager onto this window's web view. */
export function onDragDropEvent(cb: (event: { payload: DragDropEvent }) => void): Promise<() => void> {
  return listen<DragDropEvent>(dragDropEventName, ({ payload }) => {
    if (!payload || typeof payload !== "object" || !["enter", "over", "drop", "leave"].includes((payload as { type?: string }).type ?? "")) return;
    cb({ payload });
  });
}
