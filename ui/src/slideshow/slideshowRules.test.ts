import { describe, expect, it } from "vitest";
import { defaultSlideshowSettings } from "../app/settings";
import {
  candidateAssets, insertIntoShow, motion, orderedIds, OrderUndo, parseLength, playerStart, playerTimes, removeFromShow, reorderShow,
  showLengthSeconds, standzeitForLength, type ShowAsset,
} from "./slideshowRules";

const asset = (id: number, filename: string): ShowAsset => ({ id, filename, extension: filename.split(".").pop(), path: `/p/${filename}` });
const assets = [asset(1, "b10.jpg"), asset(2, "b2.jpg"), asset(3, "song.mp3"), asset(4, "a.jpg"), asset(5, "c.jpg")];
const byId = new Map(assets.map((a) => [a.id, a]));
const settings = (patch: Partial<typeof defaultSlideshowSettings> = {}) => ({ ...defaultSlideshowSettings, ...patch });

describe("show order", () => {
  it("keeps audio behind every picture, and unknown ids with the pictures", () => {
    expect(orderedIds([3, 1, 99, 2], byId)).toEqual([1, 99, 2, 3]);
    // An audio file added after the current card still lands behind the pictures.
    const added = insertIntoShow([1, 2], 1, [3])!;
    expect(orderedIds(added, byId)).toEqual([1, 2, 3]);
  });

  it("inserts after the current card, at the end without one, and nothing already shown", () => {
    expect(insertIntoShow([1, 2], 1, [4, 5])).toEqual([1, 4, 5, 2]);
    expect(insertIntoShow([1, 2], null, [4])).toEqual([1, 2, 4]);
    expect(insertIntoShow([1, 2], 2, [1])).toBeNull();
  });

  it.each<[number, number[], number | null]>([
    [2, [1, 4], 4], // the next picture takes the place
    [4, [1, 2], 2], // the last one removed: the previous picture
    [1, [2, 4, 5], 2],
  ])("removing the current picture %i leaves %j with %s current", (current, left, next) => {
    const r = removeFromShow([1, 2, 4, 3], byId, current, [current])!;
    expect(r.ids.filter((id) => id !== 3)).toEqual(left.filter((id) => [1, 2, 4].includes(id)));
    expect(r.current).toBe(next);
    expect(r.firstRemoved).toBe(current);
  });

  it("moves marked cards together in show order; a drop on one of them does nothing", () => {
    const show = [1, 2, 4, 5, 3];
    expect(reorderShow(show, byId, [5, 2], 1, false)).toEqual([2, 5, 1, 4, 3]);
    expect(reorderShow(show, byId, [1], 5, true)).toEqual([2, 4, 5, 1, 3]);
    expect(reorderShow(show, byId, [2, 5], 5, false)).toBeNull();
  });

  it("undo gives back the order before the last change, and nothing after the stack is empty", () => {
    const undo = new OrderUndo();
    [[1], [1, 2], [1, 2, 4]].forEach((o) => undo.push(o));
    expect(undo.pop()).toEqual([1, 2, 4]);
    expect(undo.pop()).toEqual([1, 2]);
    expect(undo.pop()).toEqual([1]);
    expect(undo.pop()).toBeNull();
  });

  it("lists candidates pictures first in collection order, or all by name with numbers as numbers", () => {
    expect(candidateAssets(assets, [4], "collection", false).map((a) => a.id)).toEqual([1, 2, 5, 3]);
    expect(candidateAssets(assets, [4], "name", false).map((a) => a.filename)).toEqual(["b2.jpg", "b10.jpg", "c.jpg", "song.mp3"]);
    expect(candidateAssets(assets, [4], "name", true).map((a) => a.filename)).toEqual(["song.mp3", "c.jpg", "b10.jpg", "b2.jpg"]);
  });
});

describe("length field", () => {
  it.each<[string, number | null]>([["2:30", 150], ["150", 150], ["2:75", null], ["0:5", 5], ["abc", null], ["1:2:3", null], ["", null]])(
    "reads %j as %s seconds", (text, seconds) => expect(parseLength(text)).toBe(seconds));

  it("turns a typed length into the hold time, at least 100 ms", () => {
    expect(standzeitForLength("2:30", 10, 1000)).toBe(14900);
    expect(standzeitForLength("150", 10, 1000)).toBe(14900);
    expect(standzeitForLength("2:30", 4, 1000)).toBe(37250);
    expect(standzeitForLength("2:75", 4, 1000)).toBeNull();
    expect(standzeitForLength("0:01", 4, 1000)).toBe(100);
    expect(standzeitForLength("2:30", 0, 1000)).toBeNull();
    expect(showLengthSeconds(4, { standzeit: 5000, blendzeit: 1000 })).toBe(21);
  });
});

describe("player", () => {
  it.each<[number, number, number, boolean, { index: number; hold: number; offset: number }]>([
    [10, 5000, 1000, true, { index: 7, hold: 4000, offset: 36000 }],
    [4, 5000, 1000, true, { index: 1, hold: 4000, offset: 6000 }],
    [2, 5000, 1000, true, { index: 0, hold: 5000, offset: 0 }], // shorter than 15 s
    [10, 5000, 1000, false, { index: 0, hold: 5000, offset: 0 }],
  ])("%i pictures of %i ms, end fade %i, preview %s", (n, standzeit, blendzeit, preview, want) => {
    expect(playerStart(n, settings({ standzeit, blendzeit }), preview)).toMatchObject(want);
  });

  it("holds each picture at least 100 ms and counts negative fades as 0, whatever is stored", () => {
    const t = playerTimes(settings({ standzeit: 0, blendendauer: -300, blendzeit: -1, startbild: -5 }));
    expect(t).toEqual({ standzeit: 100, blendendauer: 0, blendzeit: 0, startbild: 0 });
    expect(playerStart(3, settings({ standzeit: 0, blendzeit: 1000 }), false).hold).toBe(100);
  });

  it("drifts only when zoomed and moved", () => {
    expect(motion(0, { scale_start: 1, scale_ende: 1, bewegung: 0.8 })).toMatchObject({ amplitude: 0, from: "translate(0vw, 0vw) scale(1)" });
    const still = motion(2, { scale_start: 1, scale_ende: 1.04, bewegung: 0 });
    expect(still.from).toBe("translate(0vw, 0vw) scale(1)");
    expect(still.to).toBe("translate(0vw, 0vw) scale(1.04)");
    const m = motion(0, { scale_start: 1, scale_ende: 1.04, bewegung: 0.8 });
    expect(m.amplitude).toBeCloseTo(1.6);
    expect(m.from).toBe(`translate(${Math.sin(17.31) * m.amplitude}vw, ${Math.cos(29.17) * m.amplitude}vw) scale(1)`);
  });
});
