// Media addresses of local files and the page mode.
import { describe, expect, it } from "vitest";
import { isFullWindowPage, mediaUrl } from "./mediaUrl";

describe("mediaUrl", () => {
  it.each([
    ["http://127.0.0.1:5/tok/", "/home/u/a b.mp4", "http://127.0.0.1:5/tok/%2Fhome%2Fu%2Fa%20b.mp4"],
    ["http://127.0.0.1:5/tok/", "C:\\x:y.wav", "http://127.0.0.1:5/tok/C%3A%5Cx%3Ay.wav"],
    ["", "/home/u/a.mp3", "asset://localhost/%2Fhome%2Fu%2Fa.mp3"],
  ])("base %j, path %j", (base, path, url) => expect(mediaUrl(base, path)).toBe(url));
});

describe("isFullWindowPage", () => {
  it.each([
    ["?full=1", true],
    ["?full=1&index=3", true],
    ["?full=0", false],
    ["?full=true", false],
    ["", false],
  ])("%j", (search, full) => expect(isFullWindowPage(search)).toBe(full));
});
