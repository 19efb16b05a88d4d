// The info panel's address editor and automatic lookup against scripted handlers.
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { createPlaceLookup, type ResolvedPlace } from "../app/placeSearch";
import { createRoot, unmountAll } from "../testing/roots";
import { InfoPanel, type InfoAsset, type InfoPanelProps } from "./InfoPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const immediate = { now: () => 0, sleep: async () => {} };
const image = (id: number, extra: Partial<InfoAsset> = {}): InfoAsset => ({
  id, filename: `b${id}.jpg`, path: `/m/b${id}.jpg`, extension: "jpg", file_size: 1000, modified_at: 0, ...extra,
});

function setup(over: Partial<InfoPanelProps> = {}) {
  const log: string[] = [];
  let reverse: (lat: number | null) => Promise<ResolvedPlace[]> = async () => [{ path: "Deutschland › Köln", label: "Domkloster 4, Köln" }];
  const resolve = async (q: string, lat: number | null) => {
    log.push(`resolve ${q}|${lat}`);
    return q === "" ? reverse(lat) : [{ path: `Deutschland › ${q}`, label: q }];
  };
  const client = {
    resolveLocation: resolve,
    setAssetLocationAddress: async (id: number, address: string) => void log.push(`stored ${id} ${address}`),
    openMapCoordinates: async () => null,
    audioTextTrack: async () => null,
    audioTechnicalMetadata: async () => ({}),
    videoTechnicalMetadata: async () => ({}),
    audioAnalysis: async () => null,
  } as unknown as InfoPanelProps["client"];
  const base: InfoPanelProps = {
    asset: image(1), selectionCount: 0, selectedIds: [], savedPlaces: [], panoramaHighlight: false, client, mac: false,
    setAddress: async (text, a, ids) => void log.push(`address ${a.id} "${text}" ${ids ? ids.join(",") : "-"}`),
    setManualDate: () => {}, setKeywords: () => {}, modifyKeywords: () => {}, setAudioTag: () => {}, togglePanorama: () => {},
    copy: () => {}, lookup: createPlaceLookup(resolve, immediate), ...over,
  };
  const el = document.createElement("div");
  document.body.append(el);
  const root: Root = createRoot(el);
  let props = base;
  const render = async (patch: Partial<InfoPanelProps> = {}) => {
    props = { ...props, ...patch };
    await act(async () => root.render(<InfoPanel {...props} />));
  };
  return { el, log, render, setReverse: (f: typeof reverse) => (reverse = f) };
}

const field = () => document.querySelector<HTMLTextAreaElement>(".address-row textarea")!;
async function typeAddress(text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(field(), text);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const key = (k: string, init: KeyboardEventInit = {}) =>
  act(async () => void field().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init })));

// Portals live in the body: the roots go first.
afterEach(async () => {
  await unmountAll();
  document.body.innerHTML = "";
});

// A loaded machine runs these well beyond the default 5 s.
describe("address editor", { timeout: 20000 }, () => {
  it("searches from three letters, saves on Ctrl+Enter without searching and removes on Enter when empty", async () => {
    const t = setup();
    await t.render();
    await typeAddress("Kö");
    await key("Enter");
    expect(t.log).toEqual([]);
    await typeAddress("Köln");
    await key("Enter");
    expect(t.log).toEqual(["resolve Köln|null"]);
    expect([...document.querySelectorAll(".location-picker-result span")].map((s) => s.textContent)).toEqual(["Deutschland › Köln"]);
    await typeAddress(" Dom ");
    await key("Enter", { ctrlKey: true });
    await typeAddress("");
    await key("Enter");
    expect(t.log.slice(1)).toEqual(['address 1 "Dom" -', 'address 1 "" -']);
  });

  it("keeps a dirty edit over a reload of the same asset, saves it alone on leaving, and drops it for another asset", async () => {
    const t = setup({ selectionCount: 3, selectedIds: [1, 2, 3] });
    await t.render();
    expect(document.querySelector<HTMLInputElement>("[aria-label='Manuelles Datum']")!.title).toBe("Speichert für 3 ausgewählte Dateien");
    await typeAddress("Neue Straße 1");
    const date = document.querySelector<HTMLInputElement>("[aria-label='Manuelles Datum']")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(date, "12.2023");
      date.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // A background reload of the same record keeps what is being typed.
    await t.render({ asset: image(1, { rating: 2 }) });
    expect([field().value, date.value]).toEqual(["Neue Straße 1", "12.2023"]);
    await act(async () => field().dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(t.log).toEqual(['address 1 "Neue Straße 1" 1']);
    await typeAddress("verworfen");
    await t.render({ asset: image(2, { location_address: "Alt 2" }) });
    expect(field().value).toBe("Alt 2");
  });
});

describe("automatic reverse lookup", { timeout: 20000 }, () => {
  it("stores the first label once, and asks again on a later showing after a failure", async () => {
    const t = setup();
    t.setReverse(async (lat) => {
      if (lat === 48) throw "Ortsdienst antwortet nicht: HTTP-Status 500";
      return [{ path: "Deutschland › Köln", label: "Domkloster 4, Köln" }, { path: "x", label: "zweiter" }];
    });
    await t.render({ asset: image(1, { gps_latitude: 50.9, gps_longitude: 6.9 }) });
    expect(field().value).toBe("Domkloster 4, Köln");
    await t.render({ asset: image(2, { gps_latitude: 48, gps_longitude: 11 }) });
    await t.render({ asset: image(1, { gps_latitude: 50.9, gps_longitude: 6.9 }) });
    await t.render({ asset: image(2, { gps_latitude: 48, gps_longitude: 11 }) });
    expect(t.log).toEqual(["resolve |50.9", "stored 1 Domkloster 4, Köln", "resolve |48", "resolve |48"]);
  });

  it("drops a lookup whose asset is gone by its turn", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const t = setup();
    t.setReverse(async () => [{ path: "p", label: "l" }]);
    const lookup = createPlaceLookup(async (q, lat) => {
      t.log.push(`resolve ${q}|${lat}`);
      return [{ path: "p", label: "l" }];
    }, { now: () => 0, sleep: () => gate });
    // A first request takes the turn so the next one must wait.
    await lookup.search("Vorher", () => true);
    await t.render({ lookup, asset: image(1, { gps_latitude: 50.9, gps_longitude: 6.9 }) });
    await t.render({ asset: image(2) });
    await act(async () => release());
    expect(t.log).toEqual(["resolve Vorher|null"]);
  });
});

describe("fields being edited", () => {
  const input = async (label: string, text: string) => {
    const el = document.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[aria-label="${label}"]`)!;
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    await act(async () => {
      Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, text);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    return el;
  };
  const value = (label: string) => document.querySelector<HTMLInputElement>(`[aria-label="${label}"]`)!.value;

  it("keep what is typed when a late record arrives, and follow the records again once saved", async () => {
    const saved: string[] = [];
    const t = setup({ setManualDate: (text) => void saved.push(text) });
    await t.render({ asset: image(1, { manual_captured_date: "", keywords: "alt" }) });
    await input("Manuelles Datum", "07.2024");
    await input("Tags", "neu");
    // Another asset's record, and a new stored date of the same one, arrive while typing.
    await t.render({ asset: image(3, { manual_captured_date: "2023", keywords: "fremd" }) });
    await t.render({ asset: image(3, { manual_captured_date: "2022", keywords: "fremd" }) });
    expect([value("Manuelles Datum"), value("Tags")]).toEqual(["07.2024", "neu"]);
    const date = document.querySelector<HTMLInputElement>('[aria-label="Manuelles Datum"]')!;
    await act(async () => void date.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })));
    expect(saved).toEqual(["07.2024"]);
    await t.render({ asset: image(3, { manual_captured_date: "07.2024", keywords: "fremd" }) });
    await t.render({ asset: image(4, { manual_captured_date: "1999", keywords: "fremd" }) });
    expect([value("Manuelles Datum"), value("Tags")]).toEqual(["1999", "neu"]);
  });
});
