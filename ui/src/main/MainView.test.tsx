// The main view's frame against a stand-in shell: empty states, counts, pane widths, stored
// settings, the load failure message and the shared dialogs.
import { act } from "react";
import { createRoot } from "../testing/roots";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ContextMenu } from "../widgets/ContextMenu";
import { ConfirmDialog } from "../widgets/Dialogs";
import { MainView } from "./MainView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const idle = { running: false, cancelled: false, root: null, discovered: 0, processed: 0, imported: 0, skipped: 0, failed: 0, current_file: null, current_asset_id: null, unreadable_paths: [], message: "Bereit" };
type Reply = { ok: boolean; reply: unknown };

function table(extra: Record<string, Reply> = {}): (cmd: string, args: Record<string, unknown>) => Reply {
  const ok = (reply: unknown) => ({ ok: true, reply });
  const base: Record<string, Reply> = {
    catalog_info: ok({ name: "Hauptkatalog", path: "/d/c.sqlite3", saved_path: null }),
    catalog_stats: ok({ asset_count: 0, collection_count: 0, total_bytes: 0, total_duration_seconds: 0 }),
    catalog_cleanup: ok({ assetIds: [], errors: [] }),
    catalog_navigation: ok({ nodes: [], folders: [], collection_asset_count: 0 }),
    list_manual_locations: ok([]),
    missing_media_components: ok([]),
    start_thumbnail_backfill: ok(null),
    start_metadata_backfill: ok(null),
    import_progress: ok(idle),
    thumbnail_progress: ok(idle),
    asset_stats: ok({ asset_count: 0, collection_count: 0, total_bytes: 0, total_duration_seconds: 0 }),
    ...extra,
  };
  return (cmd) => base[cmd] ?? { ok: false, reply: `Befehl noch nicht verfügbar: ${cmd}` };
}

let calls: { cmd: string; args: Record<string, unknown> }[] = [];
function shell(answer: (cmd: string, args: Record<string, unknown>) => Reply) {
  calls = [];
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const { cmd, args } = m as { cmd: string; args: Record<string, unknown> };
          calls.push({ cmd, args });
          if (cmd.startsWith("plugin:")) return JSON.stringify({ ok: true, reply: null });
          return JSON.stringify(answer(cmd, args));
        },
      },
    },
  };
}

async function render(node = <MainView />, settle = 30) {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  await act(async () => root.render(node));
  await act(async () => new Promise((r) => setTimeout(r, settle)));
  return { el, root };
}

function setWidth(w: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: w });
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  setWidth(1400);
});
afterEach(() => {
  document.body.innerHTML = "";
  delete window.webkit;
});

describe("main view", () => {
  it("an empty catalogue offers the first media folder", async () => {
    shell(table());
    const { el } = await render();
    expect(el.querySelector(".empty-state h2")?.textContent).toBe("Der Katalog ist noch leer");
    expect([...el.querySelectorAll(".empty-state button")].map((b) => b.textContent)).toEqual(["Ersten Medienordner auswählen"]);
    expect(el.querySelector(".workspace-title")?.textContent).toBe("Alle Ordner");
  });

  it("a search without hits says so after the search delay", async () => {
    shell(table());
    const { el } = await render();
    expect(el.querySelector(".search-field")).toBeNull();
    await act(async () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true })));
    const input = el.querySelector<HTMLInputElement>(".search-field input")!;
    expect(document.activeElement).toBe(input);
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setValue.call(input, "urlaub");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => new Promise((r) => setTimeout(r, 250)));
    expect(el.querySelector(".search-field")?.classList.contains("has-query")).toBe(true);
    expect(el.querySelector(".empty-state h2")?.textContent).toBe("Keine Treffer");
    expect(el.querySelector(".empty-state p")?.textContent).toBe("Versuche einen anderen Suchbegriff.");
    expect(el.querySelector(".empty-state button")).toBeNull();
    expect(calls.filter((c) => c.cmd === "asset_stats").slice(-1)[0]?.args.query).toBe("urlaub");
  });

  it("reads the toolbar counts of the view", async () => {
    shell(table({ asset_stats: { ok: true, reply: { asset_count: 3, collection_count: 0, total_bytes: 3 * 1024 * 1024, total_duration_seconds: 65 * 60 } } }));
    const { el } = await render();
    expect(el.querySelector(".toolbar-counts")?.textContent).toBe("3 Dateien · 3 MB · 1:05 h");
    expect(el.querySelector(".empty-state")).toBeNull();
  });

  it.each([
    [1000, {}, "190px", "210px"],
    [2000, {}, "250px", "270px"],
    [2000, { "lumarko-source-pane-width-v1": "179", "lumarko-target-pane-width-v1": "250.5" }, "250px", "270px"],
    [2000, { "lumarko-source-pane-width-v1": "300", "lumarko-target-pane-width-v1": "222" }, "300px", "222px"],
  ])("window %i with %j: panes %s and %s", async (w, stored, source, target) => {
    setWidth(w);
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    shell(table());
    const { el } = await render();
    const style = el.querySelector<HTMLElement>("main.app-shell")!.style;
    expect([style.getPropertyValue("--source-pane-width"), style.getPropertyValue("--target-pane-width")]).toEqual([source, target]);
  });

  it("a stored palette member that is no colour keeps its default; a bogus sort the default order", async () => {
    localStorage.setItem("lumarko-color-palette-v1", JSON.stringify({ accent: "red", sidebar: "#101820" }));
    localStorage.setItem("lumarko-sort:source", "bogus");
    shell(table());
    const { el } = await render();
    const style = el.querySelector<HTMLElement>("main.app-shell")!.style;
    expect(style.getPropertyValue("--app-accent")).toBe("#286fa8");
    expect(style.getPropertyValue("--app-accent-dark")).toBe("#101820");
    expect(el.querySelector(".sort-picker summary")?.textContent).toBe("Aufnahmezeit");
    expect(el.querySelector(".sort-direction")?.textContent).toBe("▼");
  });

  it("four failed catalogue loads show the error in the dialog Meldung", async () => {
    shell(table({ catalog_stats: { ok: false, reply: "database disk image is malformed" } }));
    const { el } = await render(<MainView />, 1800);
    expect(calls.filter((c) => c.cmd === "catalog_info")).toHaveLength(4);
    const dialog = el.querySelector('[role="dialog"][aria-label="Meldung"]');
    expect(dialog?.querySelector("textarea")?.value).toBe("Katalog konnte nicht geladen werden: database disk image is malformed");
    expect(el.querySelector<HTMLTextAreaElement>(".status-detail")?.value).toBe("Katalog konnte nicht geladen werden: database disk image is malformed");
    await act(async () => (dialog!.querySelector("button") as HTMLButtonElement).click());
    expect(el.querySelector('[role="dialog"]')).toBeNull();
  });

  it("a narrowed pane is stored, and Standard removes it", async () => {
    shell(table());
    const { el } = await render();
    const divider = el.querySelector<HTMLElement>('[aria-label="Trenner zwischen Source und Grid"]')!;
    await act(async () => divider.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
    expect(localStorage.getItem("lumarko-source-pane-width-v1")).toBe("260");
    await act(async () => divider.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5000, clientY: 5 })));
    const item = [...document.querySelectorAll<HTMLButtonElement>(".pane-divider-menu button")].find((b) => b.textContent === "Standard")!;
    await act(async () => item.click());
    expect(localStorage.getItem("lumarko-source-pane-width-v1")).toBeNull();
  });
});

describe("dialogs and menus", () => {
  it("confirmation buttons run their actions after closing", async () => {
    const seen: string[] = [];
    const request = {
      title: "Ordner aus Katalog entfernen", message: "Text", confirmLabel: "Aus Katalog entfernen", danger: true,
      onCancel: () => seen.push("cancel"), alternateLabel: "Anders", onAlternate: () => seen.push("alternate"), onConfirm: () => seen.push("confirm"),
    };
    const { el } = await render(<ConfirmDialog request={request} onClose={() => seen.push("close")} />, 0);
    const panel = el.querySelector('[role="dialog"]')!;
    expect(panel.getAttribute("aria-label")).toBe("Ordner aus Katalog entfernen");
    expect([...panel.querySelectorAll("footer button")].map((b) => `${b.className}:${b.textContent}`)).toEqual([
      "secondary cancel-action:Abbrechen", "secondary alternate-action:Anders", "danger confirm-action:Aus Katalog entfernen",
    ]);
    expect(panel.querySelector("footer")!.className).toBe("three-actions");
    for (const b of panel.querySelectorAll<HTMLButtonElement>("footer button")) await act(async () => b.click());
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(seen).toEqual(["cancel", "close", "close", "alternate", "close", "confirm", "cancel", "close"]);
  });

  it("a menu near the right edge moves inside the window", async () => {
    setWidth(1000);
    Object.defineProperty(window, "innerHeight", { configurable: true, value: 700 });
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function () {
      return { width: 200, height: 900, left: 0, top: 0, right: 200, bottom: 900, x: 0, y: 0, toJSON() {} } as DOMRect;
    };
    try {
      const { el } = await render(<ContextMenu left={980} top={50}><button>Eintrag</button></ContextMenu>, 0);
      const menu = el.querySelector<HTMLElement>(".grid-context-menu")!;
      expect([menu.style.left, menu.style.top]).toEqual(["792px", "8px"]);
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
    }
  });
});

describe("server analyses in the main view", () => {
  it("shows the server error line while the switch is on; the menu event turns it off at once and stores it", async () => {
    let sink: (name: string, payload: unknown) => void = () => {};
    window.__LUMARKO_IPC__ = { event: (n, p) => sink(n, p), attach: (fn) => (sink = fn) };
    shell(table({ set_server_analyses_visible: { ok: true, reply: null } }));
    const { el } = await render();
    expect(el.querySelector(".server-analyses-error")?.textContent).toBe("Serveranalysen: Befehl noch nicht verfügbar: remote_editor_jobs");
    expect(calls.filter((c) => c.cmd === "set_server_analyses_visible").map((c) => c.args)).toEqual([{ visible: true }]);
    act(() => sink("toggle-server-analyses", null));
    expect(el.querySelector(".server-analyses-error")).toBeNull();
    expect(localStorage.getItem("lumarko-server-analyses-visible")).toBe("false");
    delete window.__LUMARKO_IPC__;
  });
});
