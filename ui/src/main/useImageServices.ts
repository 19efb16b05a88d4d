// The main view's AI, Topaz, map, effect and slideshow machinery, made once per view and wired
// to its events.
import { useEffect, useMemo, useRef } from "react";
import type { MainStore } from "../app/mainState";
import type { KeyValueStorage } from "../app/settings";
import { writeSelection } from "../app/viewActions";
import { api as client } from "../api/client";
import type { MediaConversionProgress } from "../api/types";
import { appVersion, listen } from "../shell/core";
import { createEffectQueue, type EffectQueue } from "../effects/effectQueue";
import { mediaTypeOfPreset } from "../effects/presets";
import { createPresetStore } from "../effects/presetStore";
import { createSlideshow } from "../slideshow/slideshowShell";
import { createAiActions } from "../ai/aiActions";
import { currentDefaultModel } from "../ai/aiRules";
import { createAiStore, keepTopazStatus, topazStatusEvent } from "../ai/aiState";

export interface ImageServiceDeps {
  store: MainStore;
  local: KeyValueStorage | null;
  session: KeyValueStorage | null;
  showStatus: (t: string) => void;
  showMessage: (t: string) => void;
  refresh: () => Promise<void>;
  viewerAssetId: () => number | null;
  showInViewer: (record: unknown, index: number) => void;
}

export function useImageServices(d: ImageServiceDeps) {
  const services = useMemo(() => {
    const ai = createAiStore();
    const presets = createPresetStore({ client, storage: d.local, showStatus: d.showStatus });
    let queue: EffectQueue | null = null;
    const effects = createEffectQueue({
      client, store: d.store, ai, storage: d.local, showStatus: d.showStatus, showMessage: d.showMessage, refresh: d.refresh,
      defaultModel: () => currentDefaultModel(d.local), viewerAssetId: d.viewerAssetId, showInViewer: d.showInViewer,
      select: (ids) => {
        d.store.set((s) => ({ view: { ...s.view, selection: ids } }));
        writeSelection(d.session, ids);
      },
    });
    queue = effects;
    const aiActions = createAiActions({
      client, store: d.store, ai, storage: d.local, effects: () => queue!, showStatus: d.showStatus, showMessage: d.showMessage, refresh: d.refresh,
      viewerAssetId: d.viewerAssetId, showInViewer: d.showInViewer, appVersion,
    });
    const slideshow = createSlideshow({ client, store: d.store, storage: d.local, showStatus: d.showStatus });
    return { ai, presets, effects, aiActions, slideshow };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [d.store, d.local]);

  // The newest status line, without listening anew on every render.
  const showStatus = useRef(d.showStatus);
  showStatus.current = d.showStatus;
  useEffect(() => {
    let stops: (() => void)[] = [];
    let gone = false;
    void Promise.all([
      listen<{ message?: string }>("topaz-job-status", (e) => topazStatusEvent(services.ai, e.payload?.message ?? "", showStatus.current)),
      listen<MediaConversionProgress>("media-conversion-progress", (e) => e.payload && services.effects.conversionProgress(e.payload)),
    ]).then((s) => (gone ? s.forEach((x) => x()) : (stops = [...stops, ...s])));
    stops.push(keepTopazStatus(services.ai, d.store, (t) => showStatus.current(t)));
    return () => {
      gone = true;
      stops.forEach((x) => x());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [services]);
  return services;
}

export type ImageServices = ReturnType<typeof useImageServices>;

/** The presets as the context menus list them. */
export function menuPresets(list: { id: string; name: string; shortcut?: string | null; steps: { type: string }[] }[]) {
  return list.map((p) => ({ id: p.id, name: p.name, shortcut: p.shortcut ?? null, mediaType: mediaTypeOfPreset(p as never) }));
}
