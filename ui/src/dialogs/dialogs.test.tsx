// The catalogue-wide dialogs with a scripted core: the uninstall plan that follows its options,
// the file-server form's edits and check, the analysis clean-up and the server job menu.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { UninstallPlan } from "../api/client";
import type { RemoteEditorJob } from "../api/types";
import { createEditorJobsStore } from "../app/backgroundPolls";
import type { FileServer, ServerCheckResult, ServerSettings } from "../app/dialogRules";
import { notInCatalogueText, runJobMenuItem } from "../app/remoteJobMenu";
import { createRoot } from "../testing/roots";
import { AnalysisCleanupSection, FileServerPreferences } from "../main/FileServerPreferences";
import { ProgressStack } from "../main/ProgressStack";
import { UninstallDialog } from "./UninstallDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
});

async function mount(node: React.ReactNode) {
  const el = document.createElement("div");
  document.body.append(el);
  const root = createRoot(el);
  await act(async () => root.render(node));
  return el;
}

const button = (el: Element, text: string) => [...el.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const byLabel = (el: Element, label: string) => el.querySelector(`[aria-label="${label}"]`) as HTMLInputElement;
const click = (b: Element) => act(async () => void (b as HTMLElement).click());
const tick = (box: HTMLInputElement) => act(async () => void box.click());
/** Sets a controlled field's value as typing does. */
async function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

describe("uninstall dialog", () => {
  const plan = (token: string, targets: string[]): UninstallPlan => ({ token, targets, retained: [], notes: [], registry_keys: [], empty_directories: [], executable: "" });

  it("asks a new plan on every change and shows only the newest reply", async () => {
    const replies = [deferred<UninstallPlan>(), deferred<UninstallPlan>(), deferred<UninstallPlan>()];
    const uninstallPlan = vi.fn((..._args: unknown[]) => replies[uninstallPlan.mock.calls.length - 1].promise);
    const client = { uninstallPlan, uninstallSelectCatalogs: vi.fn(), uninstallExecute: vi.fn() };
    const el = await mount(<UninstallDialog client={client as never} workRunning={() => false} onClose={() => {}} />);
    const catalogues = el.querySelector("fieldset input[type=checkbox]") as HTMLInputElement;
    await tick(catalogues);
    await tick(catalogues);
    expect(uninstallPlan.mock.calls).toEqual([[false, false, []], [true, false, []], [false, false, []]]);
    await act(async () => replies[2].resolve(plan("c", ["/neu"])));
    await act(async () => replies[1].resolve(plan("b", ["/alt"])));
    expect([...el.querySelectorAll(".uninstall-paths li")].map((l) => l.textContent)).toEqual(["/neu"]);
    const go = button(el, "App beenden und in den Papierkorb verschieben");
    expect(go.disabled).toBe(true);
    await tick(el.querySelector(".uninstall-confirm input") as HTMLInputElement);
    expect(go.disabled).toBe(false);
    await click(go);
    expect(client.uninstallExecute).toHaveBeenCalledWith("c");
  });

  it("extra catalogues tick the catalogue box; Escape waits while the file dialog is open", async () => {
    const chosen = deferred<string[]>();
    const onClose = vi.fn();
    const client = {
      uninstallPlan: vi.fn(async () => plan("t", ["/a"])),
      uninstallSelectCatalogs: vi.fn(() => chosen.promise),
      uninstallExecute: vi.fn(),
    };
    const outside = vi.fn();
    document.addEventListener("keydown", outside, true);
    const el = await mount(<UninstallDialog client={client} workRunning={() => false} onClose={onClose} />);
    await click(button(el, "Weitere gespeicherte Katalogdatenbanken auswählen …"));
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => chosen.resolve(["/x.sqlite", "/x.sqlite"]));
    const catalogues = el.querySelector("fieldset input[type=checkbox]") as HTMLInputElement;
    expect(catalogues.checked).toBe(true);
    expect(el.textContent).toContain("1 zusätzlich ausgewählt.");
    expect(client.uninstallPlan).toHaveBeenLastCalledWith(true, false, ["/x.sqlite"]);
    await click(button(el, "Auswahl entfernen"));
    expect(catalogues.checked).toBe(true);
    expect(client.uninstallPlan).toHaveBeenLastCalledWith(true, false, []);
    await act(async () => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "3", bubbles: true })));
    expect(outside).not.toHaveBeenCalled();
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    document.removeEventListener("keydown", outside, true);
  });

  it("refuses to execute while work runs", async () => {
    const client = { uninstallPlan: vi.fn(async () => plan("t", ["/a"])), uninstallSelectCatalogs: vi.fn(), uninstallExecute: vi.fn() };
    const el = await mount(<UninstallDialog client={client} workRunning={() => true} onClose={() => {}} />);
    await tick(el.querySelector(".uninstall-confirm input") as HTMLInputElement);
    await click(button(el, "App beenden und in den Papierkorb verschieben"));
    expect(el.querySelector(".uninstall-error")?.textContent).toBe(
      "Bitte laufende Bearbeitungen, Übertragungen und Exporte vor der Deinstallation abschließen oder abbrechen.");
    expect(client.uninstallExecute).not.toHaveBeenCalled();
  });
});

describe("file-server tab", () => {
  const stored: ServerSettings = {
    version: 2,
    // A member this page does not know rides along unchanged.
    servers: [{
      id: "s1", name: "NAS", enabled: true, host: "nas", port: 22, user: "ich", ffmpeg: "", ffprobe: "", catalogueEnabled: false,
      analysisEnabled: true, analysisRoot: "", analysisAutoImport: true, mappings: [{ localRoot: "/mnt/a", remoteRoot: "/srv/a" }, { localRoot: "/mnt/b", remoteRoot: "/srv/b" }],
    } as FileServer],
  };
  const client = (check?: () => Promise<ServerCheckResult>) => ({
    remoteVideoSettings: vi.fn(async () => structuredClone(stored)),
    saveRemoteVideoSettings: vi.fn(async () => null),
    checkRemoteVideoServer: vi.fn(check ?? (async (): Promise<ServerCheckResult> => ({ hostname: "nas", ffmpeg: "/usr/bin/ffmpeg", ffprobe: "/usr/bin/ffprobe", mappings: ["OK"], analysis: null }))),
  });

  it("checks the edited server and reports each mapping", async () => {
    const c = client(async () => ({ hostname: "nas.local", ffmpeg: "/f", ffprobe: "/p", analysis: "Analyseordner bereit", mappings: ["OK", "Ordner fehlt"] }));
    const el = await mount(<FileServerPreferences client={c} onSaved={() => {}} />);
    await type(byLabel(el, "SSH-Port"), "");
    expect(byLabel(el, "SSH-Port").value).toBe("");
    await click(button(el, "Verbindung prüfen"));
    expect((c.checkRemoteVideoServer.mock.calls[0] as unknown[])[0]).toMatchObject({ id: "s1", port: 0, analysisAutoImport: true });
    const result = el.querySelector(".file-server-result")!.textContent;
    expect(result).toContain("Verbunden mit nas.local");
    expect(result).toContain("Zuordnung 1: Ordner stimmt überein; Lesen und Schreiben geprüft.");
    expect(result).toContain("Zuordnung 2: Ordner fehlt");
    expect(el.querySelector(".file-server-status")!.textContent).toBe("Verbindung hergestellt; bitte die gemeldeten Ordnerzuordnungen korrigieren.");
    // An edit voids the result.
    await type(byLabel(el, "Name"), "NAS 2");
    expect(el.querySelector(".file-server-result")).toBeNull();
  });

  it("removing the only server leaves the empty editor, and saving stores the empty list", async () => {
    const c = client();
    const saved = vi.fn();
    const el = await mount(<FileServerPreferences client={c} onSaved={saved} />);
    expect(byLabel(el, "Zuordnung 2 entfernen").disabled).toBe(false);
    await click(byLabel(el, "Zuordnung 2 entfernen"));
    expect(byLabel(el, "Zuordnung 1 entfernen").disabled).toBe(true);
    await click(button(el, "Dateiserver entfernen"));
    expect(el.querySelector(".file-server-editor")!.textContent).toContain("Noch kein Dateiserver eingerichtet. Fügen Sie einen Dateiserver hinzu.");
    expect(el.querySelectorAll(".file-server-list button")).toHaveLength(0);
    await act(async () => void (el.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(c.saveRemoteVideoSettings).toHaveBeenCalledWith({ version: 2, servers: [] });
    expect(saved).toHaveBeenCalled();
  });

  it("keeps the edits and shows the core's refusal when saving fails", async () => {
    const c = client();
    c.saveRemoteVideoSettings.mockRejectedValueOnce("NAS: Ungültige SSH-Adresse für Videoexport");
    const saved = vi.fn();
    const el = await mount(<FileServerPreferences client={c} onSaved={saved} />);
    await type(byLabel(el, "Serveradresse"), "-oProxyCommand=x");
    await act(async () => void (el.querySelector("form") as HTMLFormElement).requestSubmit());
    expect(el.querySelector(".file-server-status")!.textContent).toBe("NAS: Ungültige SSH-Adresse für Videoexport");
    expect(byLabel(el, "Serveradresse").value).toBe("-oProxyCommand=x");
    expect(saved).not.toHaveBeenCalled();
  });
});

describe("analysis clean-up", () => {
  it("lists a dry run, deletes the listed keys once and then offers no second delete", async () => {
    const item = (key: string) => ({ key, location: "NAS", source: `/alt/${key}`, replacement: `/neu/${key}`, bytes: 1_572_864 });
    const items = [item("a"), item("b"), item("c")];
    const analysisCleanup = vi.fn(async (keys: string[]) => (keys.length ? { items, deleted: items, errors: ["NAS: c gesperrt"] } : { items, deleted: [], errors: [] }));
    const el = await mount(<AnalysisCleanupSection client={{ analysisCleanup }} />);
    await click(button(el, "Alte Analysepakete prüfen"));
    expect(el.querySelector(".analysis-cleanup-summary")!.textContent).toBe("3 überholte Pakete · 4,50 MB.");
    expect(el.querySelector("details")!.textContent).toContain("NAS: /alt/aErsatz: /neu/a");
    await click(button(el, "Geprüfte alte Analysepakete löschen"));
    expect(analysisCleanup).toHaveBeenLastCalledWith(["NAS:a", "NAS:b", "NAS:c"]);
    expect(el.querySelector(".analysis-cleanup-summary")!.textContent).toBe("3 Pakete gelöscht · 4,50 MB freigegeben.");
    expect(button(el, "Geprüfte alte Analysepakete löschen").disabled).toBe(true);
    expect([...el.querySelectorAll("[role=alert]")].map((a) => a.textContent)).toEqual(["NAS: c gesperrt"]);
  });
});

describe("server job menu", () => {
  const job = (over: Partial<RemoteEditorJob>): RemoteEditorJob => ({
    serverId: "s", serverName: "NAS", key: "k", filename: "clip.mp4", sourcePath: "", serverPath: "/srv/clip.mp4",
    state: "running", stage: "Analyse", percent: 5, imported: false, error: "", createdAt: null, ...over,
  });

  async function openMenu(j: RemoteEditorJob, onJobMenu = vi.fn()) {
    const store = createEditorJobsStore(null);
    store.set({ remoteJobs: [j], remoteFilter: "all" });
    const el = await mount(<ProgressStack panels={[]} onCancel={() => {}} editorJobs={store.get()} onJobMenu={onJobMenu} />);
    await click(el.querySelector(".remote-editor-title")!);
    await act(async () => void el.querySelector(".remote-editor-jobs .progress-panel")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 20, clientY: 20 })));
    return { menu: () => document.querySelector(".grid-context-menu"), onJobMenu };
  }

  it("starts with the file name and without a source path offers only the copies of names", async () => {
    const { menu, onJobMenu } = await openMenu(job({}));
    expect(menu()!.querySelector(".context-menu-filename")!.textContent).toBe("clip.mp4");
    const enabled = [...menu()!.querySelectorAll("button")].filter((b) => !b.disabled).map((b) => b.textContent);
    expect(enabled).toEqual(["Name kopieren", "Dateiname kopieren", "Serverpfad kopieren"]);
    await click(button(menu()!, "Name kopieren"));
    expect(onJobMenu).toHaveBeenCalledWith(expect.objectContaining({ key: "k" }), "copyName");
    expect(menu()).toBeNull();
  });

  it("Escape closes it alone; Strg+C copies the file and no other listener sees it", async () => {
    const outside = vi.fn();
    document.addEventListener("keydown", outside, true);
    const { menu, onJobMenu } = await openMenu(job({ sourcePath: "/m/clip.mp4" }));
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "c", ctrlKey: true, bubbles: true })));
    expect(onJobMenu).toHaveBeenCalledWith(expect.objectContaining({ key: "k" }), "copy");
    expect(menu()).toBeNull();
    expect(outside).not.toHaveBeenCalled();
    document.removeEventListener("keydown", outside, true);
  });

  it("finds the asset by its path; a file outside the catalogue says so", async () => {
    const showStatus = vi.fn();
    const client = { assetDataForPath: vi.fn(async () => null), copyAssetFile: vi.fn(async () => null), revealAssetInFinder: vi.fn() };
    const deps = { client, showStatus, showInFolder: vi.fn(), clipboard: vi.fn(async () => {}) };
    await runJobMenuItem(deps, job({ sourcePath: "/m/clip.mp4" }), "copy");
    expect(showStatus).toHaveBeenLastCalledWith(notInCatalogueText);
    client.assetDataForPath.mockResolvedValueOnce({ id: 7, path: "/m/clip.mp4" } as never);
    await runJobMenuItem(deps, job({ sourcePath: "/m/clip.mp4" }), "copy");
    expect(client.copyAssetFile).toHaveBeenCalledWith(7);
    expect(showStatus).toHaveBeenLastCalledWith("Datei kopiert");
    await runJobMenuItem(deps, job({}), "copyName");
    expect(deps.clipboard).toHaveBeenLastCalledWith("clip");
    expect(showStatus).toHaveBeenLastCalledWith("Kopiert");
  });
});
