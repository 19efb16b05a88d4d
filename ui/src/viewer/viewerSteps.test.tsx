// Steps between a video and a picture: no element is ever given the other asset's address (a
// video's address in a picture is decoded whole, frame by frame, by WebKit), and the video element
// taken off the stage gives up its source.
import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { createRoot } from "../testing/roots";
import { scriptedShell } from "../testing/scriptedShell";
import { Viewer, type ViewerHandlers } from "./Viewer";
import type { ViewerAsset } from "./media";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => vi.restoreAllMocks());

const clip = { id: 1, filename: "clip.mp4", path: "/m/clip.mp4", extension: "mp4", modified_at: 5, width: 64, height: 48 } as ViewerAsset;
const picture = { id: 2, filename: "bild.jpg", path: "/m/bild.jpg", extension: "jpg", modified_at: 5, width: 64, height: 48 } as ViewerAsset;
const handlers = new Proxy({}, { get: () => () => {} }) as ViewerHandlers;

it("a step from a video to a picture and back gives each element only its own address, and the video left gives its up", async () => {
  scriptedShell(() => Promise.resolve(null));
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  const given: string[] = [];
  const setAttribute = Element.prototype.setAttribute;
  vi.spyOn(Element.prototype, "setAttribute").mockImplementation(function (this: Element, name: string, value: string) {
    if (name === "src" && this.matches(".viewer-image, .viewer-video")) given.push(`${this.tagName} ${value}`);
    return setAttribute.call(this, name, value);
  });
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  const show = (asset: ViewerAsset, index: number) =>
    act(async () =>
      root.render(
        <Viewer asset={asset} index={index} count={2} collectionId={null} mediaStart={null} cropRequested={false} openWithApps={[]}
          watchOutputs={() => false} seekSeconds={15} collectionView={false} handlers={handlers} />,
      ),
    );
  await show(clip, 0);
  const first = el.querySelector<HTMLVideoElement>(".viewer-video")!;
  expect(first.getAttribute("src")).toContain("clip.mp4");
  await show(picture, 1);
  expect(el.querySelector(".viewer-image")?.getAttribute("src")).toContain("bild.jpg");
  // The video that left gave its source up.
  expect(first.hasAttribute("src")).toBe(false);
  expect(load).toHaveBeenCalled();
  await show(clip, 0);
  expect(el.querySelector(".viewer-video")?.getAttribute("src")).toContain("clip.mp4");
  expect(given.length).toBeGreaterThanOrEqual(3);
  expect(given.filter((g) => g.startsWith("IMG") && g.includes("clip.mp4"))).toEqual([]);
  expect(given.filter((g) => g.startsWith("VIDEO") && g.includes("bild.jpg"))).toEqual([]);
  await act(async () => root.unmount());
  el.remove();
});
