// Grid geometry, pages, thumbnails cache and queue, and the card labels.
import { describe, expect, it } from "vitest";
import { dateLabel, hoverInfoPlace, detailLine, folderLabel, gridGeometry, matchesAspect, mediaTypeOf, pagesOf, scrollToShow, tagsLabel, visibleWindow, type GridAsset } from "./grid";
import { nameParts, runningTimeText } from "./format";
import { PageLoader } from "./pageLoader";
import { FetchQueue, goneText, noPreview, ThumbnailCache } from "./thumbnails";

describe("geometry", () => {
  it.each([
    [1, 2000, false, 5, 210, 190, 132],
    [1, 800, false, 3, 210, 190, 132],
    [1.2, 2000, false, 7, 252, 228, 158],
    [0.65, 100, false, 1, 137, 124, 86],
    [1, 2000, true, 1, 210, 54, 38],
  ])("zoom %d, width %d, list %s: %d columns", (zoom, width, list, columns, cell, row, thumb) => {
    const g = gridGeometry(450, width, zoom, list);
    expect([g.columns, g.cellWidth, g.rowHeight, g.thumbHeight]).toEqual([columns, cell, row, thumb]);
    expect(g.rows).toBe(Math.ceil(450 / columns));
  });

  it("the window covers the visible rows and three more on each side", () => {
    const g = gridGeometry(450, 1100, 1, false);
    expect(visibleWindow(g, 450, 0, 600)).toEqual({ first: 0, end: 35 });
    expect(visibleWindow(g, 450, 190 * 80, 600)).toEqual({ first: 385, end: 435 });
    expect(visibleWindow(g, 450, 190 * 87, 600)).toEqual({ first: 420, end: 450 });
    expect(pagesOf(385, 450)).toEqual([1, 2]);
    expect(pagesOf(0, 0)).toEqual([0]);
  });

  it.each([
    [0, 100, 50, 0],
    [500, 190, 0, 90],
    [200, 190, 100, null],
  ])("row at %d shows by scrolling to %j", (top, h, scroll, out) => expect(scrollToShow(top, h, scroll, 600)).toBe(out));
});

describe("labels", () => {
  const a = (p: Partial<GridAsset>): GridAsset => ({ id: 1, filename: "a.jpg", path: "/x/y/z/a.jpg", extension: "jpg", ...p });
  it.each([
    [a({ width: 4000, height: 3000, file_size: 1536 }), "4000 × 3000 · 1,5 KB"],
    [a({ file_size: 0 }), "JPG · 0 B"],
    [a({ extension: "mp3", audio_duration: "3:07", file_size: 3 * 1024 * 1024 }), "MP3 · 3:07 · 3 MB"],
    [a({ extension: "flac" }), "FLAC"],
    [a({ extension: "mov", width: 1920, height: 1080, file_size: 1024 }), "— · 1920 × 1080 · 1 KB"],
    [a({ extension: "mp4", audio_duration: "0:10", file_size: 1024 }), "0:10 · 1 KB"],
    [a({ extension: "mkv", audio_duration: "120:00", width: 640, height: 360, file_size: 1024 }), "2:00:00 · 640 × 360 · 1 KB"],
  ])("detail %#", (asset, text) => expect(detailLine(asset)).toBe(text));

  it.each([
    ["0:00", "0:00"],
    ["0:59", "0:59"],
    ["59:59", "59:59"],
    ["60:00", "1:00:00"],
    ["120:00", "2:00:00"],
    ["1:00:00", "1:00:00"],
    ["61:05.7", "1:01:05"],
    ["3:07,25", "3:07"],
    ["59:59.999", "59:59"],
    ["unbekannt", "unbekannt"],
    ["3:07:xx", "3:07:xx"],
    ["", ""],
  ])("the running time %j reads %j", (stored, shown) => expect(runningTimeText(stored)).toBe(shown));

  it.each([
    ["a.jpg", "", "a.jpg"],
    ["kurz1234.mp4", "", "kurz1234.mp4"],
    ["Radtour VP9 lang.01_B02.mp4", "Radtour VP9 lan", "g.01_B02.mp4"],
    ["clip.000051.jpg", "cli", "p.000051.jpg"],
    ["Konzert\u{1D11E}_B02_03.mp4", "Konzert", "\u{1D11E}_B02_03.mp4"],
  ])("%j keeps its end visible", (name, head, tail) => {
    expect(nameParts(name)).toEqual([head, tail]);
    expect(head + tail).toBe(name);
  });

  it("dates, folders and tags", () => {
    // A capture time is the wall clock as written (counted as UTC), a modification time local.
    expect(dateLabel({ captured_at: Date.UTC(2024, 2, 5, 14, 7, 9) / 1000 })).toBe("05.03.2024 · 14:07:09");
    expect(dateLabel({ captured_at: null, modified_at: new Date(2024, 2, 5, 14, 7, 9).getTime() / 1000 })).toBe("05.03.2024 · 14:07:09");
    expect([folderLabel("/x/y/z/a.jpg"), folderLabel("/a.jpg"), folderLabel("iphone://1")]).toEqual(["y / z", "Ordner unbekannt", "iPhone"]);
    expect(tagsLabel(a({ audio_track: "3", audio_title: " Lied ", audio_artist: "" }))).toBe("3 – Lied");
    expect(tagsLabel(a({}))).toBe("a.jpg");
  });

  it.each([
    ["JPG", "image"], ["m4a", "audio"], ["MTS", "video"], ["psd", "image"], [null, "image"],
  ])("media type of %j", (ext, type) => expect(mediaTypeOf(ext)).toBe(type));

  it.each([
    [3000, 2000, "3:2", true], [2000, 3000, "3:2", true], [1514, 1000, "3:2", true], [1520, 1000, "3:2", false],
    [1920, 1080, "16:9", true], [0, 0, "4:3", false],
  ])("%d×%d matches %s: %s", (width, height, ratio, out) => {
    expect(matchesAspect({ extension: "jpg", width, height }, ratio)).toBe(out);
    expect(matchesAspect({ extension: "mp3", width, height }, ratio)).toBe(false);
  });
});

describe("thumbnail cache and queue", () => {
  it("keeps the 600 newest entries; storing again makes an entry the newest", () => {
    const c = new ThumbnailCache();
    for (let i = 0; i < 600; i++) c.set(i, `d${i}`);
    c.set(0, "neu");
    c.set(600, noPreview);
    expect([c.size, c.get(0), c.get(1), c.get(600)]).toEqual([600, "neu", undefined, noPreview]);
  });

  it("runs at most 12 fetches at once and drops tasks whose view is gone", async () => {
    const q = new FetchQueue();
    let peak = 0;
    const releases: (() => void)[] = [];
    const results: Promise<unknown>[] = [];
    for (let i = 0; i < 30; i++)
      results.push(
        q.add(() => new Promise<number>((r) => { peak = Math.max(peak, q.active); releases.push(() => r(i)); }), () => i !== 20).catch((e) => e),
      );
    // Nothing starts in the adding task.
    expect(q.active).toBe(0);
    await new Promise((r) => setTimeout(r, 0));
    expect(q.active).toBe(12);
    while (releases.length) {
      releases.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    const out = await Promise.all(results);
    expect(peak).toBe(12);
    expect(out[20]).toBe(goneText);
    expect(out.filter((x) => typeof x === "number")).toHaveLength(29);
  });
});

describe("page loader", () => {
  it("asks each page once per generation and drops replies of an older one", async () => {
    const calls: number[] = [];
    let release: (() => void)[] = [];
    const loader = new PageLoader<number>(
      (offset) => { calls.push(offset); return new Promise((r) => release.push(() => r([offset]))); },
      () => {},
    );
    loader.request([0, 1]);
    loader.request([0, 1, 2]);
    expect(calls).toEqual([0, 200, 400]);
    release.forEach((r) => r());
    release = [];
    await new Promise((r) => setTimeout(r, 0));
    loader.request([0, 1, 2]);
    expect(calls).toHaveLength(3);
    expect(loader.item(401)).toBeUndefined();
    expect(loader.item(400)).toBe(400);
    loader.reload();
    loader.request([0]);
    loader.reset();
    release.forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
    expect(loader.item(0)).toBeUndefined();
  });
});

describe("hover info placement", () => {
  const view = { left: 0, top: 0, right: 400, bottom: 300 };
  it.each([
    ["above the name, under the thumbnail", { left: 10, top: 10, right: 150, bottom: 200 }, 120, 150, { left: 24, top: 90 }],
    ["no thumbnail: card top + 100", { left: 10, top: 10, right: 150, bottom: 200 }, null, 150, { left: 24, top: 80 }],
    ["name higher than the thumbnail bottom", { left: 10, top: 10, right: 150, bottom: 200 }, 160, 100, { left: 24, top: 64 }],
    ["kept inside the right and bottom edge", { left: 330, top: 250, right: 400, bottom: 420 }, 380, 400, { left: 192, top: 264 }],
  ])("%s", (_, card, thumbBottom, nameTop, want) => {
    expect(hoverInfoPlace(card, thumbBottom, nameTop, view, 200, 30)).toEqual({ ...want, maxWidth: 384 });
  });
});
