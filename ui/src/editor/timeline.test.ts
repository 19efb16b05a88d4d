import { describe, expect, it } from "vitest";
import {
  addMarker, exportOutcome, reloadFailedText, firstRegionId, gestureLabel, keepInView, keyframesPendingText, maxMarkersText, minGapText, noCutText, playedRegion, pressRegionAt,
  regionGuard, removeAllMarkers, removeChosenMarker, snapNoteText, snapToCutPoints, takenText, toggleRegion, type EditState,
  carriedSelection, clampIntoRegion, cleanMarkers, filmstripTimes, formatTimecode, markerDragPosition, moveMarker, moveMarkerToKeyFrame,
  nearestKeyFrame, parseFieldText, parseTimecode, regionAt, regionsOf, snapAllMarkers, snapAndMergeMarkers, videoTimeText, waveformPath, zoomView,
  type Marker,
} from "./timeline";
import { clockText } from "../widgets/clockText";

const mk = (...times: number[]): Marker[] => times.map((time, i) => ({ id: `m${i}`, time }));

describe("markers and regions", () => {
  it.each([
    ["two markers 0.0005 s apart keep the first", 10, mk(2, 2.0005), [2]],
    ["markers at 0.0005 s and within 1 ms of the end drop", 10, mk(0.0005, 9.9995, 5), [5]],
    ["1 ms apart is kept", 10, mk(2, 2.001), [2, 2.001]],
    ["not a positive duration gives none", 0, mk(2), []],
    ["non-finite times drop", 10, mk(Number.NaN, 3), [3]],
  ])("%s", (_name, duration, markers, times) => {
    expect(cleanMarkers(duration, markers).map((m) => m.time)).toEqual(times);
  });

  it("drops the reserved id and the later marker of a repeated id, and sorts", () => {
    const out = cleanMarkers(10, [{ id: "a", time: 6 }, { id: "file-start", time: 3 }, { id: "a", time: 4 }, { id: "", time: 5 }, { id: "b", time: 1 }]);
    expect(out).toEqual([{ id: "b", time: 1 }, { id: "a", time: 4 }]);
  });

  it("cuts a 10 s file at 2 and 5 s into three numbered regions", () => {
    const r = regionsOf(10, [{ id: "y", time: 5 }, { id: "x", time: 2 }]);
    expect(r).toEqual([
      { id: "file-start", start: 0, end: 2, index: 0 },
      { id: "x", start: 2, end: 5, index: 1 },
      { id: "y", start: 5, end: 10, index: 2 },
    ]);
    expect(regionAt(r, 10)?.id).toBe("y");
    expect(regionAt(r, -1)?.id).toBe("file-start");
    expect(regionAt(r, 2)?.id).toBe("x");
    expect(regionAt([], 1)).toBeNull();
  });

  it("moves a marker freely but not past its neighbours", () => {
    const m = mk(2, 5);
    expect(moveMarker(10, m, "m0", 7).map((x) => x.time)).toEqual([4.999, 5]);
    expect(moveMarker(10, m, "m1", 20).map((x) => x.time)).toEqual([2, 9.999]);
    expect(moveMarker(10, m, "m0", Number.NaN).map((x) => x.time)).toEqual([2, 5]);
  });

  it("carries a selection onto the regions that overlap it", () => {
    const before = regionsOf(10, mk(5));
    const after = regionsOf(10, [...mk(5), { id: "n", time: 7 }]);
    expect(carriedSelection(before, after, ["m0"])).toEqual(["m0", "n"]);
    expect(carriedSelection(before, after, ["file-start"])).toEqual(["file-start"]);
  });
});

describe("key frames", () => {
  it.each([
    ["tie takes the earlier", [1, 3], 2, 0, 10, 1],
    ["nearest inside", [1, 3, 5], 3.4, 0, 10, 3],
    ["none inside the bounds", [1, 9], 5, 2, 8, null],
    ["below the lower bound searches from it", [1, 4, 6], 0.5, 3, 10, 4],
    ["above the upper bound searches from it", [1, 4, 6, 9], 9.5, 0, 7, 6],
    ["empty list", [], 1, 0, 10, null],
  ])("%s", (_n, keys, t, lo, hi, expected) => {
    expect(nearestKeyFrame(keys, t, lo, hi)).toBe(expected);
  });

  it("snaps all markers, or refuses when two would meet", () => {
    expect(snapAllMarkers(10, mk(1.1, 4.2), [0, 1, 2, 4, 6])?.map((m) => m.time)).toEqual([1, 4]);
    expect(snapAllMarkers(10, mk(1.1, 1.4), [0, 1, 4])).toBeNull();
    expect(snapAllMarkers(10, mk(1), [0])).toBeNull();
  });

  it("snaps and merges, counting the dropped markers", () => {
    const r = snapAndMergeMarkers(10, mk(1.1, 1.4, 5), [0, 1, 4, 5]);
    expect(r.markers.map((m) => m.time)).toEqual([1, 5]);
    expect(r.merged).toBe(1);
    expect(snapAndMergeMarkers(10, mk(0.2), [0, 6]).merged).toBe(1);
  });

  it("moves a marker only onto a key frame between its neighbours", () => {
    expect(moveMarkerToKeyFrame(10, mk(2, 5), "m0", 3.9, [2, 4, 5]).map((m) => m.time)).toEqual([4, 5]);
    expect(moveMarkerToKeyFrame(10, mk(2, 5), "m0", 6, [2, 5, 6]).map((m) => m.time)).toEqual([2, 5]);
  });
});

describe("zoom and clamp", () => {
  it("keeps the anchor's screen place", () => {
    const v = zoomView(100, { zoom: 2, offset: 20 }, 45, 2);
    expect(v.zoom).toBe(4);
    // 45 lay at the middle of [20, 70]; it stays in the middle of the new window of 25 s.
    expect(v.offset).toBeCloseTo(32.5);
    expect(zoomView(100, { zoom: 1, offset: 0 }, 50, 0.5)).toEqual({ zoom: 1, offset: 0 });
    expect(zoomView(0, { zoom: 4, offset: 3 }, 1, 2)).toEqual({ zoom: 1, offset: 0 });
    expect(zoomView(100, { zoom: 1, offset: 0 }, 99, 2).offset).toBeCloseTo(49.5);
  });

  it.each([
    [1, 2, 5, true, 2],
    [5, 2, 5, true, 2],
    [5, 2, 5, false, 5],
    [6, 2, 5, false, 5],
    [3, 2, 5, true, 3],
  ])("clamp %d into [%d, %d] exclusive=%s is %d", (t, s, e, x, out) => {
    expect(clampIntoRegion(t, s, e, x)).toBe(out);
  });
});

describe("time texts", () => {
  it.each([
    [Number.NaN, "0:00"], [-1, "0:00"], [59.9, "0:59"], [61, "1:01"], [3600, "1:00:00"], [3725.5, "1:02:05"],
  ])("clock %s → %s", (s, text) => expect(clockText(s)).toBe(text));

  const df = { fps: 29.97, timecode: "00:00:00;00" };
  it("reads and writes drop-frame timecode", () => {
    expect(parseTimecode("01:00:00;02", 30, 2)).toBe(107894);
    expect(formatTimecode(107894, 30, 2)).toBe("01:00:00;02");
    expect(formatTimecode(1800, 30, 2)).toBe("00:01:00;02");
    expect(formatTimecode(1799, 30, 2)).toBe("00:00:59;29");
    expect(parseTimecode("00:01:00;00", 30, 2)).toBeNull();
    expect(parseTimecode("00:10:00;00", 30, 2)).toBe(17982);
  });

  it.each([
    ["24:00:00:00"], ["00:60:00:00"], ["00:00:60:00"], ["00:00:00:25"], ["0:0:0:0"], ["garbage"],
  ])("rejects %s at 25 fps", (text) => expect(parseTimecode(text, 25, 0)).toBeNull());

  it("shows a time in the three modes", () => {
    const facts = { fps: 25, timecode: "10:00:00:00" };
    expect(videoTimeText(2.5, "sec", facts)).toBe("2,500 s");
    expect(videoTimeText(2.5, "fr", facts)).toBe("62 fr");
    expect(videoTimeText(2.5, "tc", facts)).toBe("10:00:02:12");
    expect(videoTimeText(2.5, "tc", facts, true)).toBe("00:00:02:12");
    expect(videoTimeText(-3, "sec", facts)).toBe("0,000 s");
    expect(videoTimeText(1800 / 29.97, "tc", df)).toBe("00:01:00;02");
  });

  it("parses field texts back to seconds", () => {
    const facts = { fps: 25, timecode: "10:00:00:00" };
    expect(parseFieldText("10:00:02:12", "tc", facts)).toBeCloseTo(2.48);
    // Before the start timecode wraps around midnight.
    expect(parseFieldText("09:59:59:24", "tc", facts)).toBeCloseTo((25 * 86400 - 1) / 25);
    expect(parseFieldText("2,5", "sec", facts)).toBe(2.5);
    expect(parseFieldText("50", "fr", facts)).toBe(2);
    expect(parseFieldText("2.5", "fr", facts)).toBeNull();
    expect(parseFieldText("-1", "sec", facts)).toBeNull();
    expect(parseFieldText("x", "tc", facts)).toBeNull();
  });

  it("places 15 filmstrip pictures in the middle of equal parts", () => {
    expect(filmstripTimes(0, 15)).toEqual(Array.from({ length: 15 }, (_, i) => i + 0.5));
  });
});

describe("marker drag", () => {
  it("holds the marker for 500 ms, then follows the pointer from where it was then", () => {
    const drag = { markerId: "a", pointerId: 1, pressedAt: 1000, anchorX: 100, markerTime: 4, secondsPerPixel: 0.01 };
    expect(markerDragPosition(drag, 2, 300, 1600)).toBeNull();
    expect(markerDragPosition(drag, 1, 150, 1400)).toBeNull();
    expect(markerDragPosition(drag, 1, 250, 1600)).toBeCloseTo(5);
  });
});

describe("waveform path", () => {
  it("groups the visible peaks into at most 2000 strokes", () => {
    const peaks = Array.from({ length: 10000 }, (_, i) => (i === 5000 ? 1 : 0.5));
    const d = waveformPath(peaks, { start: 0, length: 100 }, { offset: 0, width: 100 });
    expect(d.split("M").length - 1).toBe(2000);
    expect(d).toContain("V232.00");
    const half = waveformPath(peaks, { start: 0, length: 100 }, { offset: 50, width: 10 });
    expect(half.startsWith("M0.00 ")).toBe(true);
    expect(half.split("M").length - 1).toBe(1000);
  });

  it("writes every stroke with two decimals, also left of the window and for tiny peaks", () => {
    const peaks = Array.from({ length: 3000 }, (_, i) => (i % 7 === 0 ? 0.0004 : Math.abs(Math.sin(i / 9))));
    // The view starts half a peak after a peak: the first stroke lies left of x = 0.
    const d = waveformPath(peaks, { start: 9.7, length: 30 }, { offset: 10.005, width: 7.3 });
    const numbers = d.split(/[MV ]/).filter(Boolean);
    expect(numbers.every((n) => /^-?\d+\.\d\d$/.test(n))).toBe(true);
    expect(numbers[0]).toBe("-1.10");
    expect(d).toContain(" 119.96V120.04");
  });
});

describe("editing steps", () => {
  const base = (over: Partial<EditState> = {}): EditState => ({
    markers: [], currentId: firstRegionId, selected: [firstRegionId], selectedMarker: null, position: 0, selectionOnly: false,
    view: { zoom: 1, offset: 0 }, reencode: false, ...over,
  });
  const newId = () => "n";
  type Case = [string, Partial<EditState>, { video: boolean; keyframes: number[] | null }, { notice?: string; times?: number[]; selected?: string[] }];
  it.each<Case>([
    ["audio: at the playhead in ms, the new region current and chosen", { position: 4.00049, selected: [firstRegionId] }, { video: false, keyframes: null },
      { times: [4], selected: [firstRegionId, "n"] }],
    ["audio: too near the start", { position: 0.0004 }, { video: false, keyframes: null }, { notice: minGapText }],
    ["audio: on an existing marker", { position: 3, markers: mk(3) }, { video: false, keyframes: null }, { notice: minGapText }],
    ["video: on the nearest cut point", { position: 4.4 }, { video: true, keyframes: [0, 2, 5, 9] }, { times: [5] }],
    ["video: cut points still unknown", { position: 4 }, { video: true, keyframes: null }, { notice: keyframesPendingText }],
    ["video: no cut point inside the file", { position: 4 }, { video: true, keyframes: [0] }, { notice: noCutText }],
    ["video: the cut point has a marker already", { position: 5.1, markers: mk(5) }, { video: true, keyframes: [5] }, { notice: takenText }],
    ["video with re-encoding: at the playhead", { position: 4.4, reencode: true }, { video: true, keyframes: [5] }, { times: [4.4] }],
    ["video: eleven markers are the most", { markers: mk(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), position: 11.5, reencode: true }, { video: true, keyframes: null },
      { notice: maxMarkersText }],
  ])("marker set, %s", (_, over, o, expected) => {
    const r = addMarker(20, base(over), { ...o, newId });
    if (expected.notice) return expect(r).toEqual({ notice: expected.notice });
    if (!("state" in r)) throw new Error(r.notice);
    expect(r.state.markers.map((m) => m.time)).toEqual(expected.times);
    expect(r.state.currentId).toBe("n");
    if (expected.selected) expect(r.state.selected).toEqual(expected.selected);
  });

  it("removing the chosen marker makes the playhead's region current and keeps the selection over it", () => {
    const s = base({ markers: mk(2, 6), selectedMarker: "m0", selected: ["m0"], currentId: "m0", position: 7 });
    const after = removeChosenMarker(10, s)!;
    expect(after.markers.map((m) => m.id)).toEqual(["m1"]);
    expect(after.currentId).toBe("m1");
    expect(after.selected).toEqual([firstRegionId]);
    expect(removeChosenMarker(10, base())).toBeNull();
    expect(removeAllMarkers(base({ markers: mk(2), selected: [] })).selected).toEqual([]);
    expect(removeAllMarkers(base({ markers: mk(2), selected: ["m0"] })).selected).toEqual([firstRegionId]);
  });

  it("snapping to cut points merges markers that meet and says how many", () => {
    const s = base({ markers: mk(2.1, 2.2, 6.4), reencode: true, selectedMarker: "m1", position: 7 });
    const { state, merged } = snapToCutPoints(10, s, [0, 2, 6]);
    expect(state.markers).toEqual([{ id: "m0", time: 2 }, { id: "m2", time: 6 }]);
    expect([merged, state.reencode, state.selectedMarker, state.currentId]).toEqual([1, false, null, "m2"]);
    expect(snapNoteText(merged, "Strg+")).toBe("Marker an mögliche Schnittpunkte angepasst. 1 Markierung zusammengeführt. Mit Strg+Z rückgängig.");
    expect(snapNoteText(0, "⌘")).toBe("Marker an mögliche Schnittpunkte angepasst. Mit ⌘Z rückgängig.");
  });

  it("region buttons toggle, and a press on the timeline adds its region", () => {
    const regions = regionsOf(10, mk(4));
    const on = toggleRegion(regions, base({ selected: [] }), "m0");
    expect([on.selected, on.currentId, on.position]).toEqual([["m0"], "m0", 4]);
    const off = toggleRegion(regions, base({ selected: [firstRegionId, "m0"], position: 5 }), "m0");
    expect([off.selected, off.currentId, off.position]).toEqual([[firstRegionId], firstRegionId, 0]);
    const pressed = pressRegionAt(regions, base({ selected: [firstRegionId], selectedMarker: "m0" }), 6);
    expect([pressed.selected, pressed.currentId, pressed.selectedMarker, pressed.position]).toEqual([[firstRegionId, "m0"], "m0", null, 6]);
  });

  it("the played region follows the plan for a video without re-encoding", () => {
    const regions = regionsOf(10, mk(4));
    const s = base({ selected: ["m0"], currentId: "m0" });
    expect(playedRegion(regions, s, false, null)).toMatchObject({ start: 4, end: 10, valid: true });
    expect(playedRegion(regions, s, true, null)).toMatchObject({ start: 0, end: 0, valid: false });
    expect(playedRegion(regions, s, true, [{ number: 2, start: 3.96, end: 10 }])).toMatchObject({ start: 3.96, end: 10, valid: true });
    expect(playedRegion(regions, base({ selected: [] }), false, null).current).toBeNull();
  });

  it.each<[number, number, number]>([
    [5, 0, 0],
    [9, 0, 5],
    [1, 6, 0],
  ])("keeping %d s in a half-width view at %d moves it to %d", (t, offset, expected) =>
    expect(keepInView(10, { zoom: 2, offset }, t).offset).toBe(expected));

  it.each<[string, EditState, boolean, string]>([
    ["moved markers", base({ markers: mk(3) }), true, "Audio: Marker verschoben"],
    ["a held marker", base(), true, "Audio: Marker ausgewählt"],
    ["a press", base(), false, "Audio: Cursor gesetzt"],
  ])("a gesture with %s is undone as its label", (_, after, drag, label) => expect(gestureLabel(base(), after, drag)).toBe(label));
});

describe("region guard", () => {
  const at = { held: false, usablePlan: true, seeking: false, ready: true, valid: true, start: 2, end: 5 };
  it.each<[string, Partial<typeof at> & { time: number }, string]>([
    ["inside the region plays on", { time: 3 }, "none"],
    ["before the region jumps to its start", { time: 1.99 }, "toStart"],
    ["2 ms early is still inside", { time: 1.999 }, "none"],
    ["at the end stops", { time: 5 }, "stopAtEnd"],
    ["a held marker or playhead is left alone", { time: 9, held: true }, "none"],
    ["a video without a usable cut plan waits", { time: 3, usablePlan: false }, "pause"],
    ["a seeking element is left alone", { time: 9, seeking: true }, "none"],
    ["an empty region pauses", { time: 3, valid: false }, "pause"],
  ])("%s", (_, o, expected) => expect(regionGuard({ ...at, ...o })).toBe(expected));
});

describe("export outcome", () => {
  it.each<[boolean, number, number, string | null, { notice: string | null; message: string }]>([
    [true, 3, 3, null, { notice: "3 Videoclips exportiert", message: "" }],
    [false, 2, 2, null, { notice: "2 Tracks exportiert", message: "" }],
    [false, 1, 3, "Platte voll.", { notice: "1 Track exportiert", message: "Platte voll. Bereits exportiert: 1 von 3." }],
    [true, 0, 2, "FFmpeg fehlt.", { notice: null, message: "FFmpeg fehlt. Bereits exportiert: 0 von 2." }],
  ])("video %s, %d of %d made, error %s", (video, made, total, error, expected) => expect(exportOutcome(video, made, total, error)).toEqual(expected));

  it("a failed reload follows the message, or stands alone", () => {
    expect(reloadFailedText("", "gesperrt")).toBe("Kataloganzeige konnte nicht aktualisiert werden: gesperrt");
    expect(reloadFailedText("Platte voll. Bereits exportiert: 1 von 3.", "gesperrt"))
      .toBe("Platte voll. Bereits exportiert: 1 von 3. Kataloganzeige konnte nicht aktualisiert werden: gesperrt");
  });
});
