// The source pane's folder tree: one rename per edit, the trash row's limits and the tab bar.
import { act } from "react";
import type { Root } from "react-dom/client";
import { createRoot } from "../testing/roots";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FolderNode } from "../api/types";
import { SourceSidebar, type SourceSidebarProps } from "./SourceSidebar";
import { folder } from "../testing/records";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = "";
});

const folders: FolderNode[] = [
  folder("__catalog_trash__", "Papierkorb", { is_trash: true }),
  folder("/m/Familie", "Familie", { asset_count: 2 }),
  folder("/m/Reisen", "Reisen", { asset_count: 4 }),
];

function render(over: Partial<SourceSidebarProps> = {}) {
  const folder = { activate: vi.fn(), toggleCollapsed: vi.fn(), rename: vi.fn(), move: vi.fn(), menu: vi.fn(() => [{ label: "Aktualisieren", onClick: () => {} }, { label: "Umbenennen …", onClick: () => {} }]) };
  const props: SourceSidebarProps = {
    catalogName: "Hauptkatalog", tab: "folders", sourceView: true, searchVisible: false, searchText: "", selectionCount: 0, total: 6,
    folders, activeFolder: null, includeSubfolders: true, collapsedFolders: [], hiddenFolders: [], missingFolders: [], watches: [],
    assetDropFolder: null, folderRevealCounter: 0, timeBuckets: [], activeTimeKey: null, collapsedTimeKeys: [], locationBuckets: [],
    activeLocationKey: null, collapsedLocationKeys: [], onTab: vi.fn(), onToggleSearch: vi.fn(), onToggleSubfolders: vi.fn(), folder,
    onActivateTime: vi.fn(), onToggleTime: vi.fn(), onActivatePlace: vi.fn(), onTogglePlace: vi.fn(), ...over,
  };
  const el = document.createElement("div");
  document.body.append(el);
  root = createRoot(el);
  act(() => root!.render(<SourceSidebar {...props} />));
  return { el, folder };
}

const rowOf = (el: HTMLElement, path: string) => el.querySelector<HTMLElement>(`[data-folder-path="${path}"]`)!;

function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText" }));
  });
}

describe("folder tree", () => {
  it("commits an inline rename once, trimmed, when Enter is followed by the blur", () => {
    const { el, folder } = render();
    act(() => { rowOf(el, "/m/Familie").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); });
    const input = el.querySelector<HTMLInputElement>(".tree-rename-input")!;
    expect(input.value).toBe("Familie");
    type(input, "  Familie 2 ");
    act(() => {
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      input.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    });
    expect(folder.rename).toHaveBeenCalledTimes(1);
    expect(folder.rename.mock.calls[0][1]).toBe("Familie 2");
  });

  it.each([["  Familie  "], [""]])("does nothing for the name %j", (text) => {
    const { el, folder } = render();
    act(() => { rowOf(el, "/m/Familie").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); });
    type(el.querySelector<HTMLInputElement>(".tree-rename-input")!, text);
    act(() => { el.querySelector(".tree-rename-input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); });
    expect(folder.rename).not.toHaveBeenCalled();
  });

  it("puts the trash last, names it, never renames it and offers only its first menu entry", () => {
    const { el, folder } = render();
    const rows = [...el.querySelectorAll<HTMLElement>("[data-folder-path]")].map((r) => r.dataset.folderPath);
    expect(rows).toEqual(["/m/Familie", "/m/Reisen", "__catalog_trash__"]);
    const trash = rowOf(el, "__catalog_trash__");
    expect(trash.textContent).toBe("♲ Papierkorb0");
    expect(trash.title).toBe("Nur von Lumarko in den Papierkorb gelegte Dateien");
    act(() => { trash.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); });
    expect(el.querySelector(".tree-rename-input")).toBeNull();
    act(() => { trash.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })); });
    expect([...document.querySelectorAll(".grid-context-menu button")].map((b) => b.textContent)).toEqual(["Aktualisieren"]);
    expect(folder.activate).not.toHaveBeenCalled();
  });

  it("has five tabs on Linux and the selection placeholder with its count", () => {
    const { el } = render({ tab: "selection", selectionCount: 1234 });
    expect([...el.querySelectorAll(".nav-tabs button")].map((b) => b.textContent)).toEqual(["Ordner", "Zeit", "Orte", "Suche", "Auswahl"]);
    expect(el.querySelector(".sidebar-placeholder strong")?.textContent).toBe("1.234 ausgewählt");
  });
});
