// The preset list of the shell: local storage at start, then the core's file once; every change
// is written locally and, once the core's list was loaded, saved there one save after another.
import { errorText, type Client } from "../api/client";
import type { KeyValueStorage } from "../app/settings";
import { createStore, type Store } from "../app/store";
import { readPresets, withShortcutRule, writePresets, type EffectPresetData } from "./presets";

export interface PresetStoreDeps {
  client: Client;
  storage: KeyValueStorage | null;
  showStatus: (t: string) => void;
}

interface PresetState {
  presets: EffectPresetData[];
  loaded: boolean;
}

export function createPresetStore(d: PresetStoreDeps) {
  const store: Store<PresetState> = createStore<PresetState>({ presets: readPresets(d.storage), loaded: false });
  let changed = false;
  let chain: Promise<unknown> = Promise.resolve();

  async function load() {
    try {
      const reply = await d.client.loadUserEffectPresets();
      if (Array.isArray(reply) && !changed) {
        writePresets(d.storage, reply as unknown as EffectPresetData[]);
        store.set({ presets: readPresets(d.storage) });
      }
      store.set({ loaded: true });
    } catch (e) {
      d.showStatus(`Effekt-Einstellungen konnten nicht geladen werden: ${errorText(e)}. Die gespeicherte Datei bleibt erhalten.`);
    }
  }

  function set(presets: EffectPresetData[]) {
    changed = true;
    const list = withShortcutRule(presets);
    writePresets(d.storage, list);
    store.set({ presets: list });
    if (!store.get().loaded) return;
    chain = chain.then(() => d.client.saveUserEffectPresets(list).catch((e) => d.showStatus(`Effekt-Einstellungen konnten nicht gespeichert werden: ${errorText(e)}`)));
  }

  return { store, load, set, get: () => store.get().presets, saved: () => chain };
}

export type PresetStore = ReturnType<typeof createPresetStore>;
