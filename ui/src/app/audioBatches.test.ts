// The status text at the end of an audio-analysis batch, and which ends the view announces.
import { describe, expect, it } from "vitest";
import type { JobProgress } from "../api/types";
import { audioBatchEndText, watchAudioBatchEnds } from "./audioBatches";
import { applyJobEvent, askJobSnapshots, expectJobRun } from "./jobRecords";
import { createMainStore } from "./mainState";

const rec = (patch: Partial<JobProgress> = {}): JobProgress => ({
  running: false, cancelled: false, root: null, discovered: 50, processed: 50, imported: 50, skipped: 0, failed: 0,
  current_file: null, current_asset_id: null, unreadable_paths: [], message: "Lautheitsanalyse fertig: 50 Titel geprüft, 0 Fehler", ...patch,
});

describe("end texts", () => {
  it.each([
    ["finished", "loudness", rec(), "Lautheitsanalyse fertig: 50 Titel analysiert"],
    ["one track", "partySilence", rec({ discovered: 1, processed: 1, imported: 1 }), "Audioblenden-Analyse fertig: 1 Titel analysiert"],
    ["with failures", "loudness", rec({ imported: 48, failed: 2 }), "Lautheitsanalyse fertig: 48 von 50 Titeln analysiert, 2 fehlgeschlagen"],
    ["a failure of the only track", "partySilence", rec({ discovered: 1, processed: 1, imported: 0, failed: 1 }),
      "Audioblenden-Analyse fertig: 0 von 1 Titel analysiert, 1 fehlgeschlagen"],
    ["cancelled", "partySilence", rec({ cancelled: true, processed: 13, imported: 12, failed: 1 }),
      "Audioblenden-Analyse abgebrochen: 12 von 50 Titeln analysiert – bisherige Werte bleiben gespeichert"],
    ["thousands grouped", "loudness", rec({ discovered: 1200, processed: 1200, imported: 1200 }), "Lautheitsanalyse fertig: 1.200 Titel analysiert"],
    ["no candidates", "loudness", rec({ discovered: 0, processed: 0, imported: 0, message: "Keine Audiodateien zum Analysieren" }),
      "Keine Audiodateien zum Analysieren"],
    ["a failed batch", "partySilence", rec({ processed: 3, imported: 3, message: "Audioblenden-Analyse fehlgeschlagen: Platte voll" }),
      "Audioblenden-Analyse fehlgeschlagen: Platte voll"],
  ] as const)("%s", (_, kind, r, text) => expect(audioBatchEndText(kind, r)).toBe(text));
});

describe("announced ends", () => {
  const setup = () => {
    const store = createMainStore();
    const shown: string[] = [];
    watchAudioBatchEnds(store, (t) => shown.push(t));
    return { store, shown };
  };

  it("announce the end of a run seen running, once", () => {
    const { store, shown } = setup();
    applyJobEvent(store, "partySilence", rec({ running: true, processed: 3, imported: 3 }));
    applyJobEvent(store, "partySilence", rec());
    applyJobEvent(store, "partySilence", rec());
    expect(shown).toEqual(["Audioblenden-Analyse fertig: 50 Titel analysiert"]);
  });

  it("announce a run the view started that is over before its first record", () => {
    const { store, shown } = setup();
    expectJobRun(store, "loudness");
    applyJobEvent(store, "loudness", rec({ discovered: 2, processed: 2, imported: 2 }));
    expect(shown).toEqual(["Lautheitsanalyse fertig: 2 Titel analysiert"]);
  });

  it("stay silent about an ended run found at the start", async () => {
    const { store, shown } = setup();
    await askJobSnapshots(store, [["loudness", async () => rec()], ["partySilence", async () => rec({ cancelled: true })]]);
    expect(shown).toEqual([]);
  });
});
