// The preferences tab "API Keys": keys go once to the core (the keyring); the page only asks
// whether one is stored. The default model and the model list live in local storage.
import { useEffect, useState } from "react";
import { errorText, type Client } from "../api/client";
import { readImageModels, type KeyValueStorage } from "../app/settings";
import { modelChoices, modelLabel, modelNote, writeDefaultModel, writeModelList } from "./aiRules";

/** Where the keys are kept on this system. */
export const keyStore = "Schlüsselbund";

type TestState = { kind: "idle" } | { kind: "testing" } | { kind: "success" } | { kind: "error"; text: string };

export function ApiKeysTab({ client, storage, showStatus }: { client: Client; storage: KeyValueStorage | null; showStatus: (t: string) => void }) {
  const [openai, setOpenai] = useState(false);
  const [topaz, setTopaz] = useState(false);
  const [openaiText, setOpenaiText] = useState("");
  const [topazText, setTopazText] = useState("");
  const [busy, setBusy] = useState(false);
  const [topazBusy, setTopazBusy] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [test, setTest] = useState<TestState>({ kind: "idle" });
  const [models, setModels] = useState(() => readImageModels(storage));
  const fail = (e: unknown) => showStatus(errorText(e));

  useEffect(() => {
    client.openaiApiKeyConfigured().then(setOpenai, fail);
    client.topazApiKeyConfigured().then(setTopaz, fail);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const guarded = (set: (b: boolean) => void, fn: () => Promise<void>) => () => {
    set(true);
    void fn().catch(fail).finally(() => set(false));
  };
  const stored = (yes: boolean) => (yes ? `Ein Schlüssel ist im ${keyStore} gespeichert.` : "Noch kein Schlüssel gespeichert.");

  return (
    <div className="preferences-color-list">
      <p className="preferences-note">
        {`Der Schlüssel liegt ausschließlich lokal im ${keyStore}. Lumarko speichert ihn weder im Katalog noch im Browser-Speicher oder in Sicherheitskopien.`}
      </p>
      <div className="preference-row">
        <div>
          <strong>OpenAI-API-Schlüssel</strong>
          <small>{stored(openai)}</small>
        </div>
        <input type="password" aria-label="OpenAI-API-Schlüssel" autoComplete="off" spellCheck={false} placeholder="sk-…" value={openaiText}
          onChange={(e) => setOpenaiText(e.target.value)} />
      </div>
      <div className="preference-row">
        <div>
          <strong>Standardmodell</strong>
          <small>Gilt für neue KI-Retuschen. Falls dein API-Schlüssel ein Modell nicht freigibt, zeigt OpenAI beim Start der Retusche den Grund.</small>
        </div>
        <select aria-label="Standardmodell" value={models.model} disabled={busy} onChange={(e) => {
          writeDefaultModel(storage, e.target.value);
          setModels(readImageModels(storage));
        }}>
          {modelChoices(models.models, models.model).map((m) => <option key={m} value={m}>{`${modelLabel(m)} – ${modelNote(m)}`}</option>)}
        </select>
      </div>
      <div className="preference-row">
        <div>
          <strong>Verfügbare Bildmodelle</strong>
          <small>Liest die für diesen API-Schlüssel verfügbaren GPT-Bildmodelle von OpenAI. Die Liste wird nur lokal gespeichert.</small>
        </div>
        <button type="button" className="secondary" disabled={!openai || busy || refreshing}
          onClick={guarded(setRefreshing, async () => {
            const list = await client.listOpenaiImageModels();
            writeModelList(storage, list);
            setModels(readImageModels(storage));
            showStatus(`${list.length} Bildmodelle aktualisiert`);
          })}>
          {refreshing ? "Aktualisiere …" : "Verfügbare Bildmodelle aktualisieren"}
        </button>
      </div>
      <div className="preference-row">
        <div>
          <strong>OpenAI-Kontostand</strong>
          <small>Öffnet die offiziellen Credit Grants im Browser. Der API-Schlüssel wird dafür nicht verwendet.</small>
        </div>
        <button type="button" className="secondary" onClick={() => void client.openOpenaiCreditGrants().catch(fail)}>Kontostand öffnen</button>
      </div>
      <div className="preferences-actions">
        <button type="button" className="primary" disabled={openaiText.trim() === "" || busy}
          onClick={guarded(setBusy, async () => {
            await client.saveOpenaiApiKey(openaiText);
            setOpenaiText("");
            setOpenai(true);
            setTest({ kind: "idle" });
            showStatus(`OpenAI-API-Schlüssel im ${keyStore} gespeichert`);
          })}>Speichern</button>
        <button type="button" className="secondary" disabled={!openai || busy}
          onClick={() => {
            setBusy(true);
            setTest({ kind: "testing" });
            client.testOpenaiApiKey().then(
              () => {
                setTest({ kind: "success" });
                showStatus("OpenAI-API-Schlüssel wurde erfolgreich getestet");
              },
              (e) => setTest({ kind: "error", text: errorText(e) }),
            ).finally(() => setBusy(false));
          }}>{test.kind === "testing" ? "Teste …" : "Testen"}</button>
        <button type="button" className="secondary" disabled={!openai || busy}
          onClick={guarded(setBusy, async () => {
            await client.removeOpenaiApiKey();
            setOpenai(false);
            setOpenaiText("");
            setTest({ kind: "idle" });
            showStatus(`OpenAI-API-Schlüssel aus dem ${keyStore} entfernt`);
          })}>Entfernen</button>
      </div>
      {test.kind !== "idle" && (
        <p className={`openai-key-test ${test.kind}`} role="status">
          {test.kind === "testing" ? "OpenAI-API-Schlüssel wird geprüft …"
            : test.kind === "success" ? "✓ Schlüssel und OpenAI-Verbindung sind in Ordnung."
              : `✕ Prüfung fehlgeschlagen: ${test.text || "Keine Fehlerdetails verfügbar. Bitte erneut testen."}`}
        </p>
      )}
      <hr />
      <div className="preference-row">
        <div>
          <strong>Topaz-API-Schlüssel</strong>
          <small>{`${stored(topaz)} Topaz-Aufträge laden das Bild zur Cloud-Verarbeitung hoch und können API-Credits verbrauchen.`}</small>
        </div>
        <input type="password" aria-label="Topaz-API-Schlüssel" autoComplete="off" spellCheck={false} placeholder="Topaz API key" value={topazText}
          onChange={(e) => setTopazText(e.target.value)} />
      </div>
      <div className="preferences-actions">
        <button type="button" className="primary" disabled={topazText.trim() === "" || topazBusy}
          onClick={guarded(setTopazBusy, async () => {
            await client.saveTopazApiKey(topazText);
            setTopazText("");
            setTopaz(true);
            showStatus(`Topaz-API-Schlüssel im ${keyStore} gespeichert`);
          })}>Speichern</button>
        <button type="button" className="secondary" disabled={!topaz || topazBusy}
          onClick={guarded(setTopazBusy, async () => {
            await client.removeTopazApiKey();
            setTopaz(false);
            setTopazText("");
            showStatus(`Topaz-API-Schlüssel aus dem ${keyStore} entfernt`);
          })}>Entfernen</button>
      </div>
    </div>
  );
}
