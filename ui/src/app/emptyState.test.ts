import { describe, expect, it } from "vitest";
import { collection, folder } from "../testing/records";
import { emptyState } from "./emptyState";
import { initialViewState, type ViewState } from "./scope";

const v = (patch: Partial<ViewState>): ViewState => ({ ...initialViewState(), ...patch });
const nav = {
  searchInput: "",
  catalogueCount: 5323,
  nodes: [collection(1, "Reisen"), collection(2, "Italien", { parent_id: 1 })],
  folders: [folder("/f/Fotos"), folder("/f/Fotos/Tiere")],
};
const filter16 = { "3:2": "none", "4:3": "none", "16:9": "filter" } as const;

describe("the empty workspace", () => {
  it.each([
    ["an empty catalogue", v({}), { catalogueCount: 0 }, "Der Katalog ist noch leer", /^Wähle einen vorhandenen Medienordner/, true],
    ["a search in an empty catalogue finds nothing", v({ query: "x" }), { catalogueCount: 0, searchInput: "x" }, "Keine Treffer", /^Versuche einen anderen Suchbegriff\.$/, false],
    ["an empty collection", v({ mode: "collection", activeCollectionId: 2 }), {}, "Diese Sammlung ist leer", /^Medien aus dem Raster/, false],
    ["a parent without its subcollections", v({ mode: "collection", activeCollectionId: 1, includeCollectionSubfolders: false }), {},
      "Diese Sammlung ist leer", /Mit Untersammlungen an zeigt/, false],
    ["merged collections", v({ mode: "collection", mergedCollection: [] }), {}, "Diese Sammlungen sind leer", /./, false],
    ["an aspect filter in a folder", v({ activeFolderPath: "/f/Fotos", aspectMarks: filter16 }), {},
      "Keine Treffer", /^Kein Medium in diesem Ordner und seinen Unterordnern passt zum Filter „16:9“\. Strg-Klick auf den Filter/, false],
    ["two filters, subfolders off", v({ activeFolderPath: "/f/Fotos", includeSubfolders: false, aspectMarks: filter16, mediaTypeMarks: { video: "none", audio: "none", image: "filter" } }),
      {}, "Keine Treffer", /^Kein Medium direkt in diesem Ordner passt zu den Filtern „Bild“ und „16:9“\. Strg-Klick auf einen Filter/, false],
    ["a search names the filter on", v({ query: "ärzte", activeFolderPath: "/f/Fotos", aspectMarks: filter16 }), { searchInput: "ärzte" },
      "Keine Treffer", /^Versuche einen anderen Suchbegriff\. Aktiver Filter: „16:9“\.$/, false],
    ["an aspect mark without a folder filters nothing", v({ aspectMarks: filter16 }), {}, "Keine Medien", /^$/, false],
    ["a folder without direct files", v({ activeFolderPath: "/f/Fotos", includeSubfolders: false }), {}, "Keine Medien direkt in diesem Ordner", /Mit Unterordnern an/, false],
    ["the trash", v({ activeFolderPath: "__catalog_trash__" }), {}, "Der Papierkorb ist leer", /./, false],
    ["an empty selection", v({ tab: "selection" }), {}, "Keine Auswahl", /./, false],
    ["an empty day", v({ tab: "time", activeTimeKey: "2024-06-01" }), {}, "Keine Medien in diesem Zeitraum", /^$/, false],
  ])("%s", (_, view, patch, heading, text, addFolder) => {
    const e = emptyState(view, { ...nav, ...patch }, "Strg");
    expect([e.heading, e.addFolder]).toEqual([heading, addFolder]);
    expect(e.text).toMatch(text);
  });
});
