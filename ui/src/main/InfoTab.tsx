// The info panel wired to the main view: the asset at the grid's focus, reloaded with the view,
// the focus and the reload counter, and the shell's edit handlers.
import { useEffect, useState } from "react";
import { errorText, type Client } from "../api/client";
import { writeClipboard, type AssetActions } from "../app/assetActions";
import type { MainStore } from "../app/mainState";
import { viewKey, viewScope } from "../app/scope";
import { useStore } from "../app/store";
import type { AudioTagField } from "../app/info";
import { InfoPanel, type InfoAsset } from "./InfoPanel";
import { useStableCallbacks } from "./stableCallbacks";

export function InfoTab({ store, actions, client, mac, showStatus }: {
  store: MainStore; actions: AssetActions; client: Client; mac: boolean; showStatus?: (text: string) => void;
}) {
  const state = useStore(store);
  const v = state.view;
  const [asset, setAsset] = useState<InfoAsset | null>(null);
  const key = viewKey(v);
  const given = state.focusedItem;
  useEffect(() => {
    if (v.focusedIndex === null) return setAsset(null);
    // The grid's record is current while neither the view nor the reload counter moved since.
    if (given && given.index === v.focusedIndex && given.viewKey === key && given.reload === state.reloadCounter)
      return setAsset(given.asset as InfoAsset);
    let gone = false;
    client.listAssets(v.focusedIndex, 1, v.query, viewScope(v), v.sort).then(
      (items) => !gone && setAsset(items[0] ?? null),
      (e) => {
        if (gone) return;
        setAsset(null);
        showStatus?.(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, key, v.focusedIndex, state.reloadCounter, given]);
  // The grid's record shows in the same render as the focus; the effect keeps it for later.
  const current = given && given.index === v.focusedIndex && given.viewKey === key && given.reload === state.reloadCounter;
  const shown = v.focusedIndex === null ? null : current ? (given.asset as InfoAsset) : asset;
  const edits = useStableCallbacks({
    setAddress: (text: string, a: InfoAsset, given?: number[]) => actions.setAddress(a.id, text, given),
    setManualDate: (text: string, a: InfoAsset) => void actions.setManualDate(a.id, text),
    setKeywords: (text: string, a: InfoAsset) => void actions.setKeywords(a.id, text, false),
    modifyKeywords: (before: string, text: string, a: InfoAsset) => void actions.changeKeywords(a.id, before, text),
    setAudioTag: (field: AudioTagField, value: string, a: InfoAsset) =>
      void actions.setAudioTag(v.selection.length > 0 ? [...v.selection] : [a.id], field, value),
    togglePanorama: (a: InfoAsset) => void actions.togglePanoramaSources(a.id),
  });
  return (
    <InfoPanel asset={shown} selectionCount={v.selection.length} selectedIds={v.selection} savedPlaces={state.savedPlaces}
      panoramaHighlight={state.panoramaHighlight !== null} client={client} mac={mac} {...edits} copy={copyQuietly} notice={showStatus} />
  );
}

// Copy failures are ignored.
const copyQuietly = (text: string) => void writeClipboard(text).catch(() => {});
