// The info panel's address editor: the text being typed (a dirty edit survives a reload of its
// record), the place search with its picker, the one reverse lookup per asset with coordinates,
// and the save. A newer search or save makes earlier replies void.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { errorText } from "../api/client";
import { wantsReverseLookup } from "../app/info";
import { minPlaceQuery, type PlaceLookup, type ResolvedPlace } from "../app/placeSearch";

interface AddressEdit {
  id: number;
  dirty: boolean;
  value: string;
}

export interface AddressAsset {
  id: number;
  location_address?: string | null;
  gps_latitude?: number | null;
  gps_longitude?: number | null;
}

export interface AddressDeps<A extends AddressAsset> {
  lookup: PlaceLookup;
  /** Stores the address a reverse lookup found. */
  storeFound: (id: number, label: string) => Promise<unknown>;
  /** Rejects with the shown text when the address was not stored. */
  setAddress: (text: string, asset: A, ids?: number[]) => Promise<void>;
  /** The id of the asset shown now: replies for another one are dropped. */
  shownId: { current: number | null };
}

export function useAddressEdit<A extends AddressAsset>(a: A | null, d: AddressDeps<A>) {
  const [edit, setEdit] = useState<AddressEdit | null>(null);
  const [addressText, setAddressText] = useState("");
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [searching, setSearching] = useState(false);
  const searchingRef = useRef(false);
  const [searched, setSearched] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [results, setResults] = useState<ResolvedPlace[]>([]);
  const generation = useRef(0);
  const tried = useRef(new Set<number>());
  const field = useRef<HTMLTextAreaElement>(null);
  const { lookup, shownId } = d;

  const nextGeneration = () => {
    generation.current += 1;
    searchingRef.current = false;
    setSearching(false);
  };

  // Another asset: no search.
  useEffect(() => {
    nextGeneration();
    setResults([]);
    setPickerOpen(false);
    setSearched(false);
    setSearchError(null);
  }, [a?.id]);
  // A dirty address edit of this asset survives a reload of its record.
  useEffect(() => {
    if (!a) return;
    setEdit((e) => {
      if (e && e.id === a.id && e.dirty) return e;
      setAddressText(a.location_address ?? "");
      return { id: a.id, dirty: false, value: a.location_address ?? "" };
    });
    setSaveError(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, a?.location_address]);

  // The address of an asset with coordinates: one reverse lookup per asset, in turn with the searches.
  useEffect(() => {
    if (!a || !wantsReverseLookup(a) || tried.current.has(a.id)) return;
    const id = a.id;
    tried.current.add(id);
    const still = () => shownId.current === id;
    lookup.reverse(a.gps_latitude!, a.gps_longitude!, still).then(
      async (places) => {
        // Dropped before its turn: the next showing asks again.
        if (places === null) return void tried.current.delete(id);
        const label = places[0]?.label;
        if (!still() || !label) return;
        setAddressText(label);
        setEdit({ id, dirty: false, value: label });
        await d.storeFound(id, label);
      },
      // A lookup or store that failed is tried again the next time the asset shows.
    ).catch(() => tried.current.delete(id));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, a?.location_address, a?.gps_latitude, a?.gps_longitude, lookup]);

  async function saveAddress(text: string, ids?: number[]) {
    if (!a) return;
    const asset = a;
    const t = text.trim();
    setEdit({ id: asset.id, dirty: true, value: t });
    setAddressText(t);
    savingRef.current = true;
    setSaving(true);
    setSaveError(null);
    setResults([]);
    setPickerOpen(false);
    nextGeneration();
    try {
      await d.setAddress(t, asset, ids);
      setEdit((e) => (e && e.id === asset.id && e.value === t ? { ...e, dirty: false } : e));
    } catch (e) {
      if (shownId.current === asset.id) setSaveError(errorText(e));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }

  function startSearch() {
    if (searchingRef.current) return;
    const q = addressText.trim();
    if (q.length < minPlaceQuery) {
      setResults([]);
      return;
    }
    searchingRef.current = true;
    setSearching(true);
    setPickerOpen(true);
    setSearched(true);
    setSearchError(null);
    const mine = ++generation.current;
    const current = () => generation.current === mine;
    lookup.search(q, current).then(
      (places) => places !== null && current() && setResults(places),
      (e) => {
        if (!current()) return;
        setResults([]);
        setSearchError(errorText(e));
      },
    ).finally(() => {
      if (!current()) return;
      searchingRef.current = false;
      setSearching(false);
    });
  }

  const closePicker = () => {
    setPickerOpen(false);
    nextGeneration();
  };

  const onKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Escape" || (e.key === "Tab" && e.shiftKey)) {
      closePicker();
      if (e.key === "Escape") e.preventDefault();
    } else if (e.key === "ArrowDown" && pickerOpen) {
      const first = document.querySelector<HTMLButtonElement>("#address-location-picker .location-picker-result");
      if (!first) return;
      e.preventDefault();
      first.focus();
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (addressText.trim() === "" || e.ctrlKey || e.metaKey) void saveAddress(addressText);
      else startSearch();
    }
  };

  const type = (value: string) => {
    if (!a) return;
    nextGeneration();
    setEdit({ id: a.id, dirty: true, value });
    setAddressText(value);
    setSaveError(null);
    setResults([]);
    setSearched(false);
    setSearchError(null);
    setPickerOpen(true);
  };

  /** Leaving the field saves a dirty edit of this asset, unless the focus went into the picker. */
  const blur = (next: Element | null) => {
    if (!a || next?.closest?.(".location-picker")) return;
    if (!savingRef.current && edit?.id === a.id && edit.dirty) void saveAddress(addressText, [a.id]);
  };

  return {
    addressText, saving, saveError, pickerOpen, searching, searched, searchError, results, field,
    openPicker: () => setPickerOpen(true), closePicker, saveAddress, startSearch, onKey, type, blur,
  };
}
