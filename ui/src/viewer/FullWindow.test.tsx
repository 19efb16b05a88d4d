// The full window shows itself once its content is ready, and 2 s after opening at the latest.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { createRoot } from "../testing/roots";
import { FullWindow, showAtLatestMs } from "./FullWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function shell(answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const { cmd, args } = m as { cmd: string; args: Record<string, unknown> };
          calls.push({ cmd, args });
          try {
            return JSON.stringify({ ok: true, reply: await answer(cmd, args) });
          } catch (e) {
            return JSON.stringify({ ok: false, reply: String(e) });
          }
        },
      },
    },
  };
  return calls;
}

async function render(search: string) {
  window.history.replaceState(null, "", `/index.html${search}`);
  const el = document.createElement("div");
  document.body.append(el);
  await act(async () => createRoot(el).render(<FullWindow />));
  return el;
}

afterEach(() => vi.useRealTimers());

const shows = (calls: { cmd: string }[]) => calls.filter((c) => c.cmd === "plugin:window|show").length;

it("a stalled listing still shows the window after 2 s, once", async () => {
  vi.useFakeTimers();
  const calls = shell((cmd) => (cmd === "list_assets" ? new Promise(() => {}) : Promise.resolve(null)));
  await render("?full=1&index=0&count=3");
  await act(async () => void vi.advanceTimersByTime(showAtLatestMs - 100));
  expect(shows(calls)).toBe(0);
  await act(async () => void vi.advanceTimersByTime(200));
  expect(shows(calls)).toBe(1);
  await act(async () => void vi.advanceTimersByTime(5000));
  expect(shows(calls)).toBe(1);
  expect(calls.find((c) => c.cmd === "editor_preparation_activity")?.args).toEqual({ busy: true });
});

it.each([
  [[], "Bild konnte nicht geladen werden."],
  [[{ id: 4, filename: "x.mpg", path: "/m/x.mpg", extension: "mpg" }], "Das Format mpg kann nicht dargestellt werden."],
])("a listing of %j shows its message and the window", async (items, text) => {
  const calls = shell((cmd) => Promise.resolve(cmd === "list_assets" ? items : null));
  const el = await render("?full=1&index=0&count=1");
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  const shown = [...el.querySelectorAll("textarea")].map((t) => (t as HTMLTextAreaElement).value);
  expect(shown).toContain(text);
  expect(shows(calls)).toBe(1);
});
