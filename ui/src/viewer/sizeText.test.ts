import { describe, expect, it } from "vitest";
import { viewerSizeText } from "./media";

describe("viewer header size", () => {
  it("shows the stored size, a size still looked for, and one the core could not read", () => {
    const cases: [Parameters<typeof viewerSizeText>[0], string][] = [
      [{ width: 1080, height: 1920 }, "1.080 × 1.920"],
      [{ width: null, height: null }, "Abmessungen werden ermittelt"],
      [{ width: null, height: null, size_unknown: false }, "Abmessungen werden ermittelt"],
      [{ width: null, height: null, size_unknown: true }, "Abmessungen unbekannt"],
      [{ width: 640, height: 0, size_unknown: true }, "Abmessungen unbekannt"],
    ];
    for (const [asset, text] of cases) expect(viewerSizeText(asset)).toBe(text);
  });
});
