import { describe, expect, it } from "vitest";
import {
  apertureText, cameraText, distinctJoin, durationText, editTarget, exposureText, focalLengthText, shutterText, infoKinds, pickerPosition, rateText, rotationText, savedPlaceMatches, decimalText,
  tooltipPosition, wantsReverseLookup,
} from "./info";

describe("info rows", () => {
  it.each([
    [3723, "1:02:03"],
    [123, "2:03"],
    [59.9, "0:59"],
    [36000, "10:00:00"],
    [null, "—"],
    [NaN, "—"],
  ])("duration %s reads %s", (s, text) => expect(durationText(s)).toBe(text));

  it.each([
    [44100, 320000, "44,1 kHz · 320 kbit/s"],
    [48000, 128499, "48 kHz · 128 kbit/s"],
    [null, 96000, "96 kbit/s"],
    [22050, null, "22,1 kHz"],
    [null, null, "—"],
  ])("rate %s / %s reads %s", (sr, br, text) => expect(rateText(sr, br)).toBe(text));

  it("writes crop and exposure values in German form", () => {
    expect([decimalText(1.256, 2), decimalText(-0.5, 2), rotationText(90), rotationText(-12.34), rotationText(null)]).toEqual([
      "1,26", "-0,5", "90,0°", "-12,3°", "—",
    ]);
    expect(exposureText({ aperture: "f/2.8", shutter: "1/250", iso: "400" })).toBe("f/2,8 · 1/250 s · ISO 400");
    expect(exposureText({})).toBe("—");
  });

  it("writes each camera fact once, in German form with its unit once", () => {
    expect(exposureText({ aperture: "f/3.2", shutter: "1/1000 s", focal_length: "10.27679443359375 mm" })).toBe("f/3,2 · 1/1000 s · 10,3 mm");
    expect([apertureText("3.2"), apertureText("F/11"), apertureText("f/1.95"), apertureText("offen"), apertureText("")]).toEqual([
      "f/3,2", "f/11", "f/2", "offen", null,
    ]);
    expect([shutterText("0.5 s"), shutterText("2 s"), shutterText("1/3.3333333333333335 s"), shutterText("1/60"), shutterText("Bulb")]).toEqual([
      "0,5 s", "2 s", "1/3,3 s", "1/60 s", "Bulb",
    ]);
    expect([focalLengthText("50 mm"), focalLengthText("18.0 mm"), focalLengthText("4.15"), focalLengthText(null)]).toEqual([
      "50 mm", "18 mm", "4,2 mm", null,
    ]);
  });

  it("leaves out an aperture or focal length of 0, which cameras write when they know none", () => {
    expect([apertureText("f/0"), apertureText("0"), focalLengthText("0 mm"), focalLengthText("0.0")]).toEqual([null, null, null, null]);
    expect(exposureText({ aperture: "f/0", shutter: "1/60", focal_length: "0 mm", iso: "200" })).toBe("1/60 s · ISO 200");
  });

  it.each([
    ["Canon", "Canon EOS 400D DIGITAL", "Canon EOS 400D DIGITAL"],
    ["NIKON CORPORATION", "NIKON D70", "NIKON D70"],
    ["Apple", "iPhone 12", "Apple iPhone 12"],
    ["Canon", "Canonet", "Canon Canonet"],
    [null, "X100V", "X100V"],
    ["Fujifilm", null, "Fujifilm"],
    [null, null, ""],
  ])("camera %s with model %s reads %s", (make, model, text) => expect(cameraText(make, model)).toBe(text));

  it("leaves a repeated part out of a join", () => {
    expect([distinctJoin(["MP3", "mp3"], " · "), distinctJoin(["MPEG-4", "AAC"], " · "), distinctJoin([null, ""], " · ")]).toEqual([
      "MP3", "MPEG-4 · AAC", "—",
    ]);
  });

  it("names the edit target by the selection", () => {
    expect(editTarget(3)).toEqual({ label: "3 ausgewählte Dateien", short: "Auswahl" });
    expect(editTarget(1)).toEqual({ label: "Fokus-Datei", short: "Bild" });
    expect(editTarget(0)).toEqual({ label: "Fokus-Datei", short: "Bild" });
  });

  it.each([
    ["MP3", { audio: true, video: false }],
    ["m2ts", { audio: false, video: true }],
    ["heic", { audio: false, video: false }],
  ])("kind of %s", (ext, kinds) => expect(infoKinds(ext)).toEqual(kinds));

  it("looks an address up only for coordinates without an address", () => {
    expect(wantsReverseLookup({ gps_latitude: 50.9, gps_longitude: 6.9, location_address: "  " })).toBe(true);
    expect(wantsReverseLookup({ gps_latitude: 50.9, gps_longitude: 6.9, location_address: "Dom" })).toBe(false);
    expect(wantsReverseLookup({ gps_latitude: 50.9, gps_longitude: null })).toBe(false);
  });
});

describe("floating parts", () => {
  it("keeps the tooltip inside the window", () => {
    expect(tooltipPosition(100, 50, 1400)).toEqual({ left: 112, top: 64 });
    expect(tooltipPosition(1300, 50, 1400)).toEqual({ left: 860, top: 64 });
    expect(tooltipPosition(0, 0, 400)).toEqual({ left: 12, top: 14 });
  });

  it("puts the picker left of a field with room, else over it inside the window", () => {
    expect(pickerPosition({ left: 1100, right: 1380, top: 300 }, 1400, 900)).toEqual({ left: 508, top: 300, width: 580, maxHeight: 520 });
    expect(pickerPosition({ left: 400, right: 680, top: 800 }, 1400, 900)).toEqual({ left: 100, top: 364, width: 580, maxHeight: 520 });
    expect(pickerPosition({ left: 10, right: 300, top: 5 }, 500, 400)).toEqual({ left: 16, top: 16, width: 468, maxHeight: 368 });
  });

  it("offers at most 20 saved places containing the text in any case", () => {
    const names = Array.from({ length: 30 }, (_, i) => `Deutschland › Köln ${i}`);
    expect(savedPlaceMatches(names, " KÖLN ").length).toBe(20);
    expect(savedPlaceMatches(["Österreich › Wien", "Deutschland › Bonn"], "österr")).toEqual(["Österreich › Wien"]);
  });
});
