// The main window's list player: made once per store, remote-controlled by the full window while
// that shows the track, stopped when the view goes.
import { useEffect, useMemo, useRef } from "react";
import { api } from "../api/client";
import type { MainStore } from "../app/mainState";
import { viewScope } from "../app/scope";
import type { KeyValueStorage } from "../app/settings";
import { ListPlayer, type Track } from "../player/listPlayer";
import { emitTo, listen } from "../shell/core";

export function useListPlayer(store: MainStore, local: KeyValueStorage | null, showStatus: (text: string) => void, mediaBase: string) {
  const mediaBaseRef = useRef(mediaBase);
  mediaBaseRef.current = mediaBase;
  const player = useMemo(
    () =>
      new ListPlayer({
        client: api, storage: local, base: () => mediaBaseRef.current, status: showStatus,
        listView: () => {
          const s = store.get();
          return api.listAssets(0, s.totalCount, s.view.query, viewScope(s.view), s.view.sort) as Promise<Track[]>;
        },
        select: (t, index, reveal) =>
          store.set((s) => ({
            view: { ...s.view, currentAsset: t.id, focusedIndex: index ?? s.view.focusedIndex },
            revealCounter: reveal ? s.revealCounter + 1 : s.revealCounter,
          })),
        reloadView: () => store.set((s) => ({ reloadCounter: s.reloadCounter + 1 })),
        // Mostly no full window is open to hear it; the next state follows on the next time update.
        sendState: (payload) => void emitTo("full", "full-window-audio-state", payload).catch(() => {}),
      }),
    [store, local, showStatus],
  );
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<{ action: string; value?: number }>("full-window-audio-action", ({ payload }) => {
      if (payload?.action === "toggle") player.toggle();
      else if (payload?.action === "seek") player.seekBy(Number(payload.value));
      else if (payload?.action === "set-time") player.setTime(Number(payload.value));
    }).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      stop?.();
      player.stop();
    };
  }, [player]);
  return player;
}
