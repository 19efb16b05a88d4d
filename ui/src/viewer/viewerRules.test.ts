import { describe, expect, it, vi } from "vitest";
import { FrameStepper, maxPendingSteps } from "../widgets/frameStepper";
import { SnapshotQueue, queueText, snapshotFrameNumber } from "./snapshots";
import { fullWindowUrl, parseFullWindowUrl, type FullWindowParams } from "./fullWindowUrl";
import { aheadStore, findVideo, shownMediaUrl, type ViewerAsset } from "./media";
import { exportKeyRefusal, viewerKeyAction, viewerZoom, type ViewerKeyFlags } from "./viewerKeys";
import { createHandoff, fullWindowRect, indexAfterRemoval, type HandoffDeps } from "./handoff";
import { createMainStore } from "../app/mainState";
import type { Client } from "../api/client";

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("frame stepper", () => {
  it("applies the neighbour's time plus 0.0001 and works one request at a time", async () => {
    let pos = 1;
    const lookups: number[] = [];
    const s = new FrameStepper({
      position: () => pos,
      lookup: async (t, dir) => (lookups.push(t), t + dir * 0.04),
      apply: (t) => (pos = t),
      fail: () => {},
    });
    s.request(1);
    s.request(1);
    await tick();
    await tick();
    expect(lookups).toEqual([1, 1.0401]);
    expect(pos).toBeCloseTo(1.0802, 6);
  });

  it("queues at most 32; release drops the waiting ones", async () => {
    let answer: (v: number) => void = () => {};
    const lookup = vi.fn(() => new Promise<number>((r) => (answer = r)));
    const s = new FrameStepper({ position: () => 0, lookup, apply: () => {}, fail: () => {} });
    for (let i = 0; i < 40; i++) s.request(1);
    expect(s.pending).toBe(maxPendingSteps);
    s.release();
    answer(0.04);
    await tick();
    expect(lookup).toHaveBeenCalledTimes(1);
  });

  it("a player moved meanwhile cancels instead of jumping back; a failure is reported once", async () => {
    let pos = 5;
    const apply = vi.fn();
    const s = new FrameStepper({ position: () => pos, lookup: async () => { pos = 7; return 5.04; }, apply, fail: () => {} });
    s.request(1);
    s.request(1);
    await tick();
    await tick();
    expect(apply).not.toHaveBeenCalled();
    const fail = vi.fn();
    const f = new FrameStepper({ position: () => 0, lookup: async () => Promise.reject("kaputt"), apply, fail });
    f.request(1);
    f.request(1);
    await tick();
    await tick();
    expect(fail).toHaveBeenCalledTimes(1);
    expect(fail).toHaveBeenCalledWith("kaputt");
  });
});

describe("snapshots", () => {
  it.each([
    [0, 25, 1],
    [2.0, 25, 51],
    [1.96, 25, 50],
    [0.999, 30, 30],
  ])("frame number at %d s with %d fps is %d", (t, fps, n) => expect(snapshotFrameNumber(t, fps)).toBe(n));

  it("saves in order and counts waiting plus running", async () => {
    const q = new SnapshotQueue();
    const sizes: number[] = [];
    q.subscribe((n) => sizes.push(n));
    const done: number[] = [];
    let release: () => void = () => {};
    q.add(() => new Promise<void>((r) => (release = () => (done.push(1), r()))));
    q.add(async () => void done.push(2));
    expect(q.size).toBe(2);
    expect(queueText(q.size)).toBe("2 Bilder im Stapel");
    release();
    await tick();
    await tick();
    expect(done).toEqual([1, 2]);
    expect(sizes[sizes.length - 1]).toBe(0);
    expect(queueText(1)).toBe("1 Bild im Stapel");
  });
});

describe("full window address", () => {
  const params: FullWindowParams = {
    index: 3, assetId: 17, count: 7, query: "a&b", sortOrder: "name_asc", theme: "blue", removeCollectionId: null,
    mediaTime: -2, mediaPlaying: false, externalAudio: false, scopeToken: "full-1-x",
    scope: { folderPath: "/home/u/A&B #1", includeSubfolders: false, collectionId: null, collectionAll: false, timeKey: null,
      locationKey: "DE", aspectRatios: ["3:2", "4:3"], mediaTypes: [] },
  };

  it("round-trips through the address; the token names the hand-over ids", () => {
    const url = fullWindowUrl(params);
    expect(url.startsWith("index.html?full=1&index=3&assetId=17&count=7&query=a%26b&collectionId=&")).toBe(true);
    const storage = { getItem: (k: string) => (k === "lumarko-full-scope:full-1-x" ? JSON.stringify({ assetIds: [4, "x", 9, null] }) : null) };
    const back = parseFullWindowUrl(url.slice(url.indexOf("?")), storage);
    expect(back).toEqual({ ...params, mediaTime: 0, scope: { ...params.scope, assetIds: [4, 9] } });
  });

  it.each([
    ["?full=1", { index: 0, assetId: null, mediaTime: 0, mediaPlaying: true, theme: "green", sortOrder: "captured_desc" }],
    ["?full=1&index=x&mediaTime=abc&mediaPlaying=0&theme=red&assetId=", { index: 0, assetId: null, mediaTime: 0, mediaPlaying: false, theme: "green", sortOrder: "captured_desc" }],
  ])("defaults of %s", (search, expected) => {
    const p = parseFullWindowUrl(search, null);
    expect({ index: p.index, assetId: p.assetId, mediaTime: p.mediaTime, mediaPlaying: p.mediaPlaying, theme: p.theme, sortOrder: p.sortOrder }).toEqual(expected);
    expect(p.scope.assetIds).toBeNull();
    expect(p.scope.includeSubfolders).toBe(true);
  });

  it("an unreadable hand-over means no id filter", () => {
    const p = parseFullWindowUrl("?full=1&scopeToken=t", { getItem: () => "{kaputt" });
    expect(p.scope.assetIds).toBeNull();
  });
});

describe("video skip search", () => {
  const list = (n: number, videos: number[]) =>
    Array.from({ length: n }, (_, i) => ({ extension: videos.includes(i) ? "mp4" : i === 5 ? "mpg" : "jpg" }));

  it("forwards from the last video of 301 reads at most three pages and finds none", async () => {
    const items = list(301, [150]);
    const page = vi.fn(async (o: number, l: number) => items.slice(o, o + l));
    expect(await findVideo(150, 1, 301, page)).toBeNull();
    expect(page.mock.calls).toEqual([[151, 128], [279, 22]]);
    expect(await findVideo(0, 1, 301, page)).toBe(150);
  });

  it("backwards pages end at the search position and mpg is no video to skip to", async () => {
    const items = list(300, [2, 250]);
    const page = vi.fn(async (o: number, l: number) => items.slice(o, o + l));
    expect(await findVideo(249, -1, 300, page)).toBe(2);
    expect(page.mock.calls).toEqual([[121, 128], [0, 121]]);
    expect(await findVideo(2, -1, 300, page)).toBeNull();
  });
});

describe("viewer keys", () => {
  const f: ViewerKeyFlags = { mac: false, kind: "image", device: false, textField: false, menuOpen: false, transform: false, editorOpen: false, index: 0, count: 3, hasMetadata: true };
  const k = (key: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean; repeat: boolean; code: string }> = {}) => ({
    key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, repeat: false, ...mods,
  });

  it.each([
    [k("ArrowDown", { ctrlKey: true }), { kind: "video" }, { kind: "skipVideo", direction: 1 }],
    [k("x", { ctrlKey: true }), { kind: "video" }, { kind: "snapshot" }],
    [k("x", { ctrlKey: true }), {}, null],
    [k("A", { ctrlKey: true, shiftKey: true }), {}, { kind: "transform" }],
    [k("A", { ctrlKey: true, shiftKey: true }), { transform: true }, { kind: "none" }],
    [k("ArrowLeft"), { transform: true }, { kind: "nudge", dx: -1, dy: 0 }],
    [k("ArrowLeft"), {}, { kind: "none" }],
    [k("ArrowRight"), {}, { kind: "navigate", delta: 1 }],
    [k("+", { ctrlKey: true }), {}, { kind: "zoom", step: 1 }],
    [k("ArrowRight", { ctrlKey: true, code: "ArrowRight" }), {}, { kind: "seek", direction: 1 }],
    [k("ArrowRight", { altKey: true }), { kind: "video" }, { kind: "frameStep", direction: 1 }],
    [k("ArrowRight", { altKey: true }), { kind: "video", hasMetadata: false }, { kind: "none" }],
    [k("Delete"), {}, { kind: "remove" }],
    [k("Backspace", { ctrlKey: true }), {}, { kind: "trash" }],
    [k("Delete"), { device: true }, null],
    [k(" "), {}, { kind: "space" }],
    [k(" ", { repeat: true }), {}, { kind: "none" }],
    [k("Escape"), { menuOpen: true }, { kind: "closeMenu" }],
    [k("Escape"), {}, { kind: "escape" }],
    [k("f"), {}, { kind: "fullscreen" }],
    [k("4"), {}, { kind: "rating", rating: 4 }],
    [k("4"), { textField: true }, null],
    [k("4"), { editorOpen: true }, null],
  ] as const)("%o with %o", (e, flags, action) => {
    expect(viewerKeyAction(e, { ...f, ...flags } as ViewerKeyFlags)?.action ?? null).toEqual(action);
  });

  it.each([
    [k("ArrowRight"), false, "wait"],
    [k("ArrowLeft"), false, "wait"],
    [k("F"), false, "wait"],
    [k("ArrowUp"), false, "wait"],
    [k("Escape"), false, "finish"],
    [k("ArrowDown"), false, "finish"],
    [k("Escape"), true, "wait"],
    [k("m"), false, null],
    [k(" "), false, null],
    [k("ArrowRight", { ctrlKey: true }), false, null],
    [k("ArrowRight", { altKey: true }), false, null],
  ] as const)("while the editor exports %o (full screen %s) is refused with %s", (e, fullscreen, refusal) => {
    expect(exportKeyRefusal(e, fullscreen)).toBe(refusal);
  });

  it("zoom steps by 0.25 within 1 and the limit", () => {
    expect([viewerZoom(1, 1, 6), viewerZoom(6, 1, 6), viewerZoom(1.25, -1, 6), viewerZoom(1, -1, 6), viewerZoom(3, 1, 1.1), viewerZoom(4, 0, 6)]).toEqual([1.25, 6, 1, 1, 1.1, 1]);
  });
});

describe("hand-off rules", () => {
  it.each([
    [0, 7, 0],
    [6, 7, 5],
    [3, 7, 3],
    [0, 1, null],
  ])("after removing index %d of %d the viewer shows %s", (index, count, next) => expect(indexAfterRemoval(index, count)).toBe(next));

  it("the full window takes the work area in logical units, else the monitor, else the screen", () => {
    const monitor = { position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 2,
      workArea: { position: { x: 0, y: 64 }, size: { width: 3840, height: 2096 } } };
    expect(fullWindowRect(monitor, { width: 1, height: 1 })).toEqual({ x: 0, y: 32, width: 1920, height: 1048 });
    expect(fullWindowRect({ ...monitor, workArea: null }, { width: 1, height: 1 })).toEqual({ x: 0, y: 0, width: 1920, height: 1080 });
    expect(fullWindowRect(null, { width: 1280, height: 720 })).toEqual({ x: 0, y: 0, width: 1280, height: 720 });
  });
});

describe("preloading", () => {
  it("shows a preloaded neighbour from the address it was loaded from, an edited or dropped one afresh", async () => {
    let now = 1_000;
    vi.spyOn(Date, "now").mockImplementation(() => ++now);
    const items = [1, 2, 3, 4].map((id) => ({ id, path: `/b/${id}.jpg`, filename: `${id}.jpg`, extension: "jpg", modified_at: 10 })) as ViewerAsset[];
    const client = { listAssets: async (offset: number, limit: number) => items.slice(offset, offset + limit) } as unknown as Client;
    const store = createMainStore(null, null);
    store.set({ totalCount: items.length });
    const base = "http://127.0.0.1:1/t/";
    const h = createHandoff({ client, store, base: () => base, storage: null, showStatus: () => {}, showMessage: () => {}, refresh: async () => {} } as unknown as HandoffDeps);
    h.openAsset(items[1], 1);
    await h.preload();
    const urls = h.preloaded.map((img) => img.getAttribute("src"));
    expect(urls).toHaveLength(3);
    expect([items[0], items[2], items[3]].map((a) => shownMediaUrl(base, a))).toEqual(urls);
    expect(shownMediaUrl(base, { ...items[2], modified_at: 11 })).not.toBe(urls[1]);
    h.close();
    await h.preload();
    expect(shownMediaUrl(base, items[2])).not.toBe(urls[1]);
    vi.restoreAllMocks();
  });

  it("draws a loaded neighbour behind the picture first and decodes it in full after that frame", async () => {
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0));
    const items = [1, 2, 3].map((id) => ({ id, path: `/b/${id}.jpg`, filename: `${id}.jpg`, extension: "jpg", modified_at: 10 })) as ViewerAsset[];
    const client = { listAssets: async (offset: number, limit: number) => items.slice(offset, offset + limit) } as unknown as Client;
    const store = createMainStore(null, null);
    store.set({ totalCount: items.length });
    const h = createHandoff({ client, store, base: () => "http://127.0.0.1:1/t/", storage: null, showStatus: () => {}, showMessage: () => {}, refresh: async () => {} } as unknown as HandoffDeps);
    h.openAsset(items[1], 1);
    await h.preload();
    const [loads, fails] = h.preloaded;
    const decode = vi.fn(async () => {});
    loads.decode = decode;
    fails.decode = decode;
    expect(aheadStore.get().urls).toEqual([]);
    loads.dispatchEvent(new Event("load"));
    fails.dispatchEvent(new Event("error"));
    await tick();
    expect(aheadStore.get().urls).toEqual([loads.getAttribute("src")]);
    expect(decode).not.toHaveBeenCalled();
    await tick();
    await tick();
    expect(decode).toHaveBeenCalledTimes(1);
    h.close();
    await h.preload();
    expect(aheadStore.get().urls).toEqual([]);
    vi.unstubAllGlobals();
  });

  it("a step to a preloaded neighbour shows it before its listing answers; a changed list wins", async () => {
    const items = [1, 2, 3, 4, 5].map((id) => ({ id, path: `/b/${id}.jpg`, filename: `${id}.jpg`, extension: "jpg", modified_at: 10 })) as ViewerAsset[];
    let listed = items;
    let hold: Promise<void> | null = null;
    const client = {
      listAssets: async (offset: number, limit: number) => {
        const at = listed;
        if (limit === 1 && hold) await hold;
        return at.slice(offset, offset + limit);
      },
    } as unknown as Client;
    const store = createMainStore(null, null);
    store.set({ totalCount: items.length });
    const h = createHandoff({ client, store, base: () => "http://127.0.0.1:1/t/", storage: null, showStatus: () => {}, showMessage: () => {}, refresh: async () => {} } as unknown as HandoffDeps);
    const shownId = () => h.state.get().open?.asset.id;
    h.openAsset(items[1], 1);
    await h.preload();

    let release = () => {};
    hold = new Promise((r) => (release = r));
    const same = h.step(2);
    expect([shownId(), h.state.get().open?.index]).toEqual([3, 2]);
    release();
    await same;
    expect(shownId()).toBe(3);

    // The list changed under the preload: the listing's asset replaces the preloaded one.
    await h.preload();
    listed = [items[0], items[1], items[2], { ...items[4], id: 9 }, items[4]];
    hold = new Promise((r) => (release = r));
    const changed = h.step(3);
    expect(shownId()).toBe(4);
    release();
    await changed;
    expect(shownId()).toBe(9);

    // After a reload of the view the preload no longer counts: nothing shows before the listing.
    await h.preload();
    store.set((s) => ({ reloadCounter: s.reloadCounter + 1 }));
    hold = new Promise((r) => (release = r));
    const reloaded = h.step(4);
    expect(shownId()).toBe(9);
    release();
    await reloaded;
    expect(shownId()).toBe(5);
  });
});
