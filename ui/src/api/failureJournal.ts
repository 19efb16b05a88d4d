// The page's journal of refused commands that the user started (by a click, a key or a menu
// entry) and whether each refusal reached the screen: a refusal nobody saw is a fault, and the
// browser tests read the journal (window.__lumarkoRefusals) to find one.
import type { Invoke } from "../shell/core";
import { errorText } from "./errors";

export interface Refusal {
  cmd: string;
  text: string;
  /** performance.now() when the refusal came in. */
  at: number;
  shown: boolean;
  /** The user's own cancel (of a file dialog, say) that came back as a refusal: no message is due. */
  cancelled?: boolean;
}

/** A command sent this long after the user's last input counts as started by the user. */
export const userStartMs = 2000;
/** A refusal is watched for on the screen this long; the user would not connect a later text with it. */
export const shownWithinMs = 10000;

const journal: Refusal[] = [];
let lastInput = Number.NEGATIVE_INFINITY;
let unpromptedCalls = 0;
let observer: MutationObserver | null = null;
let stopTimer: ReturnType<typeof setTimeout> | undefined;

declare global {
  interface Window {
    __lumarkoRefusals?: Refusal[];
  }
}

/** A menu entry or another input the page gets from the shell rather than from the document. */
export function noteUserInput(now = performance.now()) {
  lastInput = now;
}

// The page's texts, fields included: status lines and messages are read-only text areas.
function screenText(): string {
  let text = document.body?.textContent ?? "";
  for (const f of document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("textarea, input")) text += `\n${f.value}`;
  return text;
}

function look() {
  // A test's page may be gone before the last look.
  if (typeof document === "undefined") return stopWatching();
  const now = performance.now();
  const open = journal.filter((r) => !r.shown && !r.cancelled && now - r.at <= shownWithinMs);
  if (open.length > 0) {
    const text = screenText();
    for (const r of open) if (text.includes(r.text)) r.shown = true;
  }
  if (!journal.some((r) => !r.shown && !r.cancelled && now - r.at <= shownWithinMs)) stopWatching();
}

function stopWatching() {
  observer?.disconnect();
  observer = null;
  clearTimeout(stopTimer);
  stopTimer = undefined;
}

function watch() {
  if (typeof MutationObserver === "undefined" || typeof document === "undefined") return;
  if (!observer) {
    observer = new MutationObserver(look);
    observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  }
  clearTimeout(stopTimer);
  // Watching ends once nothing is left to look for.
  stopTimer = setTimeout(look, shownWithinMs + 50);
  // The text may be on the screen already, or come in the same task.
  queueMicrotask(look);
  setTimeout(look, 0);
}

/** Notes a refused command the user started; exported for the page's own tests. */
export function recordRefusal(cmd: string, text: string, at = performance.now()): Refusal {
  const r: Refusal = { cmd, text, at, shown: text === "" };
  journal.push(r);
  if (!r.shown) watch();
  return r;
}

/** A refusal that is the user's own cancel: the page shows nothing for it, knowingly. */
export function cancelledByUser(text: string) {
  for (const r of journal) if (!r.shown && r.text === text) r.cancelled = true;
}

/** The refusals noted so far, oldest first. */
export function refusals(): readonly Refusal[] {
  return journal;
}

/**
 * Sends what the page asks for on its own (a lookup that fills in missing data and is tried again
 * later): its refusal is no refusal of the user's command, however soon after an input it came.
 */
export function unprompted<T>(send: () => Promise<T>): Promise<T> {
  unpromptedCalls += 1;
  try {
    return send();
  } finally {
    unpromptedCalls -= 1;
  }
}

/** The transport with the journal: refusals of commands sent soon after a user input are noted. */
export function journaled(call: Invoke): Invoke {
  return async <T>(cmd: string, args?: Record<string, unknown>) => {
    const byUser = unpromptedCalls === 0 && performance.now() - lastInput <= userStartMs;
    try {
      return await call<T>(cmd, args);
    } catch (e) {
      if (byUser) recordRefusal(cmd, errorText(e));
      throw e;
    }
  };
}

if (typeof window !== "undefined") {
  window.__lumarkoRefusals = journal;
  const input = (e: Event) => {
    if (e.isTrusted) noteUserInput();
  };
  for (const type of ["pointerdown", "keydown", "contextmenu", "drop"]) window.addEventListener(type, input, true);
}
