// The main view's start, before the first paint: the start order's commands, the view's
// follow-up to every change, and the selection kept for the session when the page goes.
import { useLayoutEffect, type MutableRefObject } from "react";
import { api, errorText } from "../api/client";
import type { EditorJobsStore } from "../app/backgroundPolls";
import type { CatalogueFlows } from "../app/catalogueFlows";
import type { MainStore } from "../app/mainState";
import type { KeyValueStorage } from "../app/settings";
import { startMainView } from "../app/startup";
import { writeSelection } from "../app/viewActions";
import { followView } from "../app/viewFollow";
import { listen } from "../shell/core";

export interface MainStartDeps {
  store: MainStore;
  local: KeyValueStorage | null;
  session: KeyValueStorage | null;
  showStatus: (text: string) => void;
  showMessage: (text: string) => void;
  editorJobs: EditorJobsStore;
  loadEffectPresets: () => Promise<void>;
  flowsRef: MutableRefObject<CatalogueFlows>;
  /** Set once the start order has run: the backup check follows reloads from then on. */
  startedRef: MutableRefObject<boolean>;
}

export function useMainStart(d: MainStartDeps) {
  const { store, local, session, showStatus, showMessage, editorJobs, loadEffectPresets } = d;
  useLayoutEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    startMainView({
      client: api, store, listen, showStatus, showMessage, settings: local, editorJobs, loadEffectPresets,
      ffmpegChoices: () => d.flowsRef.current?.ffmpegChoices() ?? 0,
    }).then(
      (s) => {
        if (gone) return s();
        stop = s;
        // The automatic backup check begins once the start order has run.
        d.startedRef.current = true;
        void d.flowsRef.current.checkBackups();
      },
      (e) => showStatus(errorText(e)),
    );
    const unfollow = followView(store, local);
    const keepSelection = () => writeSelection(session, store.get().view.selection);
    window.addEventListener("pagehide", keepSelection);
    const onVisibility = () => document.visibilityState === "hidden" && keepSelection();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      gone = true;
      stop?.();
      unfollow();
      window.removeEventListener("pagehide", keepSelection);
      document.removeEventListener("visibilitychange", onVisibility);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, local, session, showStatus, showMessage, editorJobs, loadEffectPresets]);
}
