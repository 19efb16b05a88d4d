// Starting a show: the first picture comes first; full screen and the workspace's hiding follow it.
import { act } from "react";
import { makeClient } from "../api/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { MainStore } from "../app/mainState";
import { defaultSlideshowSettings } from "../app/settings";
import { createStore } from "../app/store";
import { createRoot } from "../testing/roots";
import { scriptedShell, type ShellCall } from "../testing/scriptedShell";
import { firstPictureWaitMs, SlideshowPlayerHost } from "./SlideshowPlayer";
import { createSlideshow } from "./slideshowShell";
import { SlideshowWorkspace } from "./SlideshowWorkspace";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const pictures = [1, 2].map((id) => ({ id, filename: `b${id}.jpg`, extension: "jpg", path: `/p/b${id}.jpg`, modified_at: 5 }));
let calls: ShellCall[];

beforeEach(() => {
  vi.useFakeTimers();
  calls = scriptedShell(() => null);
});
afterEach(() => vi.useRealTimers());

async function startShow() {
  const slideshow = createSlideshow({ client: makeClient(async () => null as never), store: createStore({}) as unknown as MainStore, storage: null, showStatus: () => {} });
  slideshow.state.set({
    open: { collection: { id: 7, name: "Reise" }, assets: pictures, active: [1, 2], settings: { ...defaultSlideshowSettings, startbild: 0 }, audio: null, audioLoading: false },
  });
  const el = document.createElement("div");
  document.body.append(el);
  const noop = () => {};
  await act(async () =>
    createRoot(el).render(
      <>
        <SlideshowWorkspace collection={{ id: 7, name: "Reise" }} assets={pictures} active={[1, 2]} mac={false} mediaBase="" player={slideshow.player}
          change={async () => true} onOpen={noop} onSelectionCount={noop} rename={noop} nameVariants={noop} findSimilar={noop} normalMaps={noop} specularMap={noop} topaz={noop} />
        <SlideshowPlayerHost slideshow={slideshow} mediaBase="" onClose={noop} />
      </>,
    ),
  );
  await act(async () => slideshow.start(false));
  const workspace = el.querySelector(".slideshow-workspace")!;
  return { el, workspace, slideshow };
}

const fullscreen = () => calls.filter((c) => c.cmd === "plugin:window|set_fullscreen").map((c) => c.args.value);
const frames = (n: number) => act(async () => void vi.advanceTimersByTime(n * 17));
const escape = () => act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));

it("paints the first picture before switching to full screen and hiding the workspace", async () => {
  const { el, workspace } = await startShow();
  const img = el.querySelector<HTMLImageElement>(".slideshow-player-current")!;
  expect(img.getAttribute("src")).toContain("asset=1&");
  expect(fullscreen()).toEqual([]);
  expect(workspace.classList.contains("covered")).toBe(false);
  // The workspace's keys stay quiet under the player.
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true })));
  expect(el.querySelectorAll(".slideshow-grid-card.checked")).toHaveLength(0);

  await act(async () => void img.dispatchEvent(new Event("load")));
  expect(fullscreen()).toEqual([]);
  await frames(2);
  expect(fullscreen()).toEqual([true]);
  expect(workspace.classList.contains("covered")).toBe(true);
  await act(async () => void vi.advanceTimersByTime(firstPictureWaitMs));
  expect(fullscreen()).toEqual([true]);

  await escape();
  expect(el.querySelector(".slideshow-player")).toBeNull();
  expect(fullscreen()).toEqual([true, false]);
  expect(workspace.classList.contains("covered")).toBe(false);
});

it("goes to full screen after the wait when the first picture does not come, and not after Escape", async () => {
  const first = await startShow();
  await act(async () => void vi.advanceTimersByTime(firstPictureWaitMs - 20));
  expect(fullscreen()).toEqual([]);
  await act(async () => void vi.advanceTimersByTime(40));
  expect(fullscreen()).toEqual([true]);
  expect(first.workspace.classList.contains("covered")).toBe(true);
  await escape();

  calls.length = 0;
  const second = await startShow();
  const img = second.el.querySelector<HTMLImageElement>(".slideshow-player-current")!;
  await act(async () => void img.dispatchEvent(new Event("load")));
  await escape();
  await frames(2);
  await act(async () => void vi.advanceTimersByTime(firstPictureWaitMs));
  expect(fullscreen()).toEqual([false]);
});
