import { describe, expect, it } from "vitest";
import {
  cropLabel, enterTransform, fit, outputSize, overflowMarkers, parseRotation, rectOf, resizeByHandle, rotationText, sourceRect,
  switchAspect, typeSize, type TransformState,
} from "./transform";

const win = { width: 1400, height: 900 };
const W = 1200;
const H = 800;

describe("transform rectangle and output", () => {
  it("original at zoom 1 without offset is the whole image; the height follows a typed width", () => {
    const s = enterTransform(W, H, win, 1, 0, 0);
    const r = rectOf(s, W, H)!;
    expect(r).toEqual({ x: 0, y: 0, w: 1200, h: 800 });
    expect(outputSize(s.mode, "600", s.heightText, r)).toEqual({ width: 600, height: 400 });
    expect(cropLabel(W, H, r)).toBe("Original 1.200 × 800 · Ausschnitt 1.200 × 800");
    expect(cropLabel(W, H, null)).toBe("Original 1.200 × 800 · Ausschnitt …");
  });

  it.each([
    // mode, zoom, ox, oy → rectangle
    ["original", 2, 0, 0, { x: 300, y: 200, w: 600, h: 400 }],
    ["3:2", 1, 0, 0, { x: 0, y: 0, w: 1200, h: 800 }],
    ["4:3", 1, 0, 0, { x: 0, y: -50, w: 1200, h: 900 }],
    ["4:3", 1.125, 0, 0, { x: 67, y: 0, w: 1067, h: 800 }],
  ] as const)("%s at zoom %d", (mode, zoom, ox, oy, rect) => {
    expect(sourceRect({ mode, W, H, frame: { width: 600, height: 400 }, zoom, ox, oy, outW: W, outH: H })).toEqual(rect);
  });

  it("an offset moves the rectangle against the drag by source pixels", () => {
    const r = sourceRect({ mode: "original", W, H, frame: { width: 600, height: 400 }, zoom: 1, ox: 30, oy: -20, outW: W, outH: H })!;
    expect(r).toEqual({ x: -60, y: 40, w: 1200, h: 800 });
  });

  it("crop and free need positive output sizes; invalid sizes give no output", () => {
    const base = { W, H, frame: { width: 500, height: 500 }, zoom: 2, ox: 0, oy: 0 };
    expect(sourceRect({ ...base, mode: "crop", outW: 500, outH: 500 })).toEqual({ x: 475, y: 275, w: 250, h: 250 });
    expect(sourceRect({ ...base, mode: "crop", outW: 0, outH: 500 })).toBeNull();
    expect(sourceRect({ ...base, mode: "free", outW: 1, outH: 1, zoom: 1 })).toEqual({ x: 200, y: 0, w: 800, h: 800 });
    expect(outputSize("crop", "abc", "10", null)).toBeNull();
    expect(outputSize("free", "10", "", null)).toBeNull();
    expect(outputSize("crop", "0,4", "7.6", null)).toEqual({ width: 1, height: 8 });
  });

  it("fit keeps proportions inside the window less its margins and honours a limit", () => {
    expect(fit(1200, 800, win)).toEqual({ width: 1132.5, height: 755 });
    expect(fit(1200, 800, win, 0.5)).toEqual({ width: 600, height: 400 });
    expect(fit(10, 10, { width: 50, height: 50 })).toEqual({ width: 1, height: 1 });
  });
});

describe("aspect switches and typed sizes", () => {
  const entered = enterTransform(W, H, win, 1, 0, 0);

  it("switching from original to crop keeps the visible area and takes the output's proportions", () => {
    const zoomed: TransformState = { ...entered, zoom: 2, ox: 40, oy: 10 };
    const before = rectOf(zoomed, W, H)!;
    const crop = switchAspect(zoomed, "crop", W, H, win);
    expect(crop.widthText).toBe(String(before.w * 2));
    expect(crop.heightText).toBe(String(before.h * 2));
    const after = rectOf(crop, W, H)!;
    expect(Math.abs(after.x - before.x)).toBeLessThanOrEqual(1);
    expect(Math.abs(after.y - before.y)).toBeLessThanOrEqual(1);
    expect({ w: after.w, h: after.h }).toEqual({ w: before.w, h: before.h });
  });

  it("typing a height in 3:2 sets the width in the rectangle's proportions", () => {
    const s = switchAspect(entered, "3:2", W, H, win);
    expect(typeSize(s, "height", "300", W, H, win).widthText).toBe("450");
  });

  it("free resets zoom and offset and fits the typed format", () => {
    const s = switchAspect({ ...entered, zoom: 3, ox: 5, oy: 5, widthText: "400", heightText: "400" }, "free", W, H, win);
    expect([s.zoom, s.ox, s.oy, s.frame]).toEqual([1, 0, 0, { width: 755, height: 755 }]);
  });
});

describe("resize handles", () => {
  const crop = switchAspect(enterTransform(W, H, win, 1, 0, 0), "crop", W, H, win);

  it.each([
    ["se", 1e7, 1e7, 16384, 16384],
    ["nw", 1e7, 1e7, 1, 1],
    ["e", -1e7, 0, 1, 800],
  ] as const)("%s dragged far keeps the output within 1 … 16384", (edge, dx, dy, w, h) => {
    const s = resizeByHandle(crop, edge, dx, dy, W, H, win);
    expect([Number(s.widthText), Number(s.heightText)]).toEqual([w, h]);
  });

  it("the west handle keeps the east edge", () => {
    const r0 = rectOf(crop, W, H)!;
    const s = resizeByHandle(crop, "w", 100, 0, W, H, win);
    const r = rectOf(s, W, H)!;
    expect(Math.abs(r.x + r.w - (r0.x + r0.w))).toBeLessThanOrEqual(1);
    expect(r.w).toBeLessThan(r0.w);
  });
});

describe("overflow markers", () => {
  const r = { x: 0, y: 0, w: W, h: H };
  it.each([
    [0, { top: false, right: false, bottom: false, left: false }],
    [0.04, { top: false, right: false, bottom: false, left: false }],
    [0.05, { top: true, right: true, bottom: false, left: true }],
    [1, { top: true, right: true, bottom: true, left: true }],
  ])("rotation %d° over the whole image", (deg, marks) => {
    expect(overflowMarkers(r, W, H, deg)).toEqual(marks);
  });

  it("plain edge tests allow one pixel", () => {
    expect(overflowMarkers({ x: -1, y: -2, w: W + 2, h: H }, W, H, 0)).toEqual({ top: true, right: false, bottom: false, left: false });
    expect(overflowMarkers({ x: 0, y: 0, w: W + 2, h: H + 2 }, W, H, 0)).toEqual({ top: false, right: true, bottom: true, left: false });
  });
});

describe("rotation text", () => {
  it.each([
    ["12,34", 12.3],
    ["-200", -180],
    [".5", 0.5],
    ["abc", null],
    ["1,2,3", null],
    ["", null],
  ])("%s → %s", (text, value) => {
    expect(parseRotation(text)).toBe(value);
  });
  it("shows one decimal with a comma", () => expect(rotationText(0)).toBe("0,0"));
});
