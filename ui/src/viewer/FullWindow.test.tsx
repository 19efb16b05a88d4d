// The full window shows itself once its content is ready, and 2 s after opening at the latest;
// its list-player remote and its snapshots.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { createRoot } from "../testing/roots";
import { scriptedShell } from "../testing/scriptedShell";
import { FullWindow, showAtLatestMs } from "./FullWindow";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
  const calls = scriptedShell((cmd) => (cmd === "list_assets" ? new Promise(() => {}) : Promise.resolve(null)));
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
  const calls = scriptedShell((cmd) => Promise.resolve(cmd === "list_assets" ? items : null));
  const el = await render("?full=1&index=0&count=1");
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  const shown = [...el.querySelectorAll("textarea")].map((t) => (t as HTMLTextAreaElement).value);
  expect(shown).toContain(text);
  expect(shows(calls)).toBe(1);
});

it("with the list player's audio shows its state and steers it through events", async () => {
  let sink: (name: string, payload: unknown) => void = () => {};
  window.__LUMARKO_IPC__ = { event: (n, p) => sink(n, p), attach: (s) => (sink = s) };
  const song = { id: 9, filename: "a.mp3", path: "/m/a.mp3", extension: "mp3" };
  const calls = scriptedShell((cmd) => Promise.resolve(cmd === "list_assets" ? [song] : null));
  const el = await render("?full=1&index=0&count=1&assetId=9&externalAudio=1");
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  expect(el.querySelector("audio")).toBeNull();
  await act(async () => void window.__LUMARKO_IPC__!.event("full-window-audio-state", { currentTime: 65, duration: 200, playing: true }));
  expect(el.querySelector(".shared-audio-time")?.textContent).toBe("1:05");
  expect(el.querySelector(".shared-audio-play")?.getAttribute("title")).toBe("Pause");
  await act(async () => void (el.querySelector(".shared-audio-play") as HTMLButtonElement).click());
  await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", code: "ArrowRight", ctrlKey: true, bubbles: true })));
  const actions = calls.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "full-window-audio-action").map((c) => c.args.payload);
  expect(actions).toEqual([{ action: "toggle" }, { action: "seek", value: 15 }]);
  expect(shows(calls)).toBe(1);
});

it("a snapshot flashes the stage, saves the frame and tells the other windows", async () => {
  const clip = { id: 5, filename: "clip.mp4", path: "/m/clip.mp4", extension: "mp4" };
  const calls = scriptedShell((cmd) =>
    Promise.resolve(cmd === "list_assets" ? [clip] : cmd === "save_video_frame" ? { path: "/m/clip.000051.jpg", asset_id: 6 } : cmd === "video_frame_rate" ? 25 : null));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage: () => {} } as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/jpeg;base64,QUJD");
  const el = await render("?full=1&index=0&count=1");
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  const video = el.querySelector("video")!;
  for (const [k, v] of [["readyState", 4], ["currentTime", 2], ["videoWidth", 320], ["videoHeight", 240]] as const)
    Object.defineProperty(video, k, { value: v, configurable: true });
  // The flash lasts 180 ms, which a loaded machine can spend before the next line runs: watch for it.
  let flashed = false;
  const watch = new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes)
        if (n instanceof HTMLElement && n.classList.contains("video-snapshot-flash") && n.closest(".full-window-stage")) flashed = true;
  });
  watch.observe(el, { childList: true, subtree: true });
  await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "x", ctrlKey: true, bubbles: true })));
  watch.disconnect();
  expect(flashed).toBe(true);
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  expect(calls.find((c) => c.cmd === "save_video_frame")?.args).toEqual({ id: 5, imageBase64: "QUJD", snapshotFormat: "jpg", frameNumber: 51, time: 2, jpegQuality: 95 });
  expect(el.querySelector(".video-snapshot-notice")?.textContent).toContain("Videobild gespeichert: clip.000051.jpg");
  expect(calls.some((c) => c.cmd === "plugin:event|emit" && c.args.event === "catalog-changed")).toBe(true);
  vi.restoreAllMocks();
});
