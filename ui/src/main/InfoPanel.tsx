// The "Info" tab: what the catalogue knows about the focused asset, copyable values, and the
// editors for date, keywords, address (with its place search) and audio tags.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { errorText, type Client } from "../api/client";
import { assetDataText, coordinatesText, dateText, fileSizeText, folderOf, type AssetRecordForText, type AudioTechnical } from "../app/format";
import {
  audioTagFields, audioTagTexts, decimalText, durationText, editTarget, empty, exposureText, hasCrop, infoKinds, joinPresent,
  lastPlacePart, pickerPosition, rateText, rotationText, savedPlaceMatches, starsText, tooltipDelayMs, tooltipPosition,
  wantsReverseLookup, type AudioTagField, type CropFields,
} from "../app/info";
import { isTextField, primaryKeyLabel } from "../app/keys";
import { createPlaceLookup, minPlaceQuery, type PlaceLookup, type ResolvedPlace } from "../app/placeSearch";
import { ContextMenu } from "./ContextMenu";
import "./panels.css";

export interface InfoAsset extends AssetRecordForText, CropFields {
  id: number;
  filename: string;
  path: string;
  extension?: string | null;
  manual_captured_date?: string | null;
  ai_model?: string | null;
  panorama_sources?: string | null;
  [member: string]: unknown;
}

type InfoClient = Pick<
  Client,
  "resolveLocation" | "setAssetLocationAddress" | "openMapCoordinates" | "audioTextTrack" | "audioTechnicalMetadata" |
  "videoTechnicalMetadata" | "audioAnalysis"
>;

export interface InfoPanelProps {
  asset: InfoAsset | null;
  selectionCount: number;
  selectedIds: number[];
  savedPlaces: string[];
  panoramaHighlight: boolean;
  client: InfoClient;
  mac: boolean;
  /** Rejects with the shown text when the address was not stored. */
  setAddress: (text: string, asset: InfoAsset, ids?: number[]) => Promise<void>;
  setManualDate: (text: string, asset: InfoAsset) => void;
  setKeywords: (text: string, asset: InfoAsset) => void;
  modifyKeywords: (before: string, text: string, asset: InfoAsset) => void;
  setAudioTag: (field: AudioTagField, value: string, asset: InfoAsset) => void;
  togglePanorama: (asset: InfoAsset) => void;
  copy: (text: string) => void;
  /** Place lookups with their spacing; made by the panel unless given (tests). */
  lookup?: PlaceLookup;
}

interface VideoTechnical {
  duration_seconds?: number | null;
  container?: string | null;
  codec?: string | null;
}

interface RowHandlers {
  hover: (label: string, value: string, x: number, y: number) => void;
  move: (x: number, y: number) => void;
  leave: () => void;
  last: (value: string) => void;
  copy: (value: string) => void;
}

function Row(props: {
  label: string;
  value: string;
  h: RowHandlers;
  multiline?: boolean;
  title?: string;
  tooltip?: string;
  onActivate?: () => void;
}) {
  const value = props.value === "" ? empty : props.value;
  const activate = () => (props.onActivate ? props.onActivate() : value !== empty && props.h.copy(value));
  return (
    <div className={`info-row${props.multiline ? " multiline" : ""}`}>
      <span className="info-label">{props.label}</span>
      <span className="info-value" role="button" tabIndex={0} aria-label={`${props.label}: ${value}`} title={props.title}
        onFocus={() => props.h.last(value)}
        onMouseEnter={(e) => {
          props.h.last(value);
          props.h.hover(props.label, props.tooltip ?? value, e.clientX, e.clientY);
        }}
        onMouseMove={(e) => props.h.move(e.clientX, e.clientY)}
        onMouseLeave={props.h.leave}
        onClick={activate}
        onKeyDown={(e) => {
          if (e.key !== "Enter" && e.key !== " ") return;
          e.preventDefault();
          activate();
        }}>
        {value}
      </span>
    </div>
  );
}

function Section({ title, children, onContextMenu }: { title: string; children: ReactNode; onContextMenu?: (x: number, y: number) => void }) {
  return (
    <section className="info-section" onContextMenu={onContextMenu && ((e) => {
      e.preventDefault();
      onContextMenu(e.clientX, e.clientY);
    })}>
      <h3>{title}</h3>
      {children}
    </section>
  );
}

interface AddressEdit {
  id: number;
  dirty: boolean;
  value: string;
}

function InfoPanelView(p: InfoPanelProps) {
  const a = p.asset;
  const kinds = infoKinds(a?.extension ?? a?.path.split(".").pop());
  const target = editTarget(p.selectionCount);
  const prefix = primaryKeyLabel(p.mac);
  const ownLookup = useMemo(() => createPlaceLookup((q, lat, lon) => p.client.resolveLocation(q, lat, lon)), [p.client]);
  const lookup = p.lookup ?? ownLookup;

  const shownId = useRef<number | null>(null);
  shownId.current = a?.id ?? null;
  const lastValue = useRef("");
  const [tooltip, setTooltip] = useState<{ label: string; value: string; x: number; y: number } | null>(null);
  const tooltipTimer = useRef<ReturnType<typeof setTimeout>>();
  const [menu, setMenu] = useState<{ kind: "location" | "keywords"; x: number; y: number } | null>(null);
  const [textTrackOpen, setTextTrackOpen] = useState(false);

  const [dateTextValue, setDateText] = useState("");
  const [keywordText, setKeywordText] = useState("");
  const [tags, setTags] = useState(() => audioTagTexts({}));
  const committedTags = useRef(audioTagTexts({}));
  const committedDate = useRef<string | null>(null);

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

  const [textTrack, setTextTrack] = useState<string | null>(null);
  const [analysis, setAnalysis] = useState<Record<string, unknown> | null>(null);
  const [audioTech, setAudioTech] = useState<AudioTechnical | null>(null);
  const [videoTech, setVideoTech] = useState<VideoTechnical | null>(null);

  /** A newer search or save makes earlier replies void, and no search runs any more. */
  const nextGeneration = () => {
    generation.current += 1;
    searchingRef.current = false;
    setSearching(false);
  };

  // Another asset: no search, its stored texts. A reload of the same record with the same
  // values leaves typing and search alone (background jobs reload often).
  const tagTexts = audioTagTexts(a ?? {});
  const tagsKey = JSON.stringify(tagTexts);
  useEffect(() => {
    setDateText(a?.manual_captured_date ?? "");
    committedDate.current = a?.manual_captured_date ?? "";
  }, [a?.id, a?.manual_captured_date]);
  useEffect(() => setKeywordText(a?.keywords ?? ""), [a?.id, a?.keywords]);
  useEffect(() => {
    setTags(tagTexts);
    committedTags.current = tagTexts;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, tagsKey]);
  useEffect(() => {
    nextGeneration();
    lastValue.current = a?.path ?? "";
    setResults([]);
    setPickerOpen(false);
    setSearched(false);
    setSearchError(null);
    setMenu(null);
    setTextTrackOpen(false);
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
  }, [a?.id, a?.location_address]);

  // Loads of the audio and video facts; a reply for an asset no longer shown is dropped. They go
  // out in the next task, so that a key step's frame carries only the panel's new rows.
  const techKey = a ? `${a.id}|${a.path}|${a.extension}|${a.file_size}|${a.modified_at}` : "";
  useEffect(() => {
    setTextTrack(null);
    setAnalysis(null);
    if (!a || !kinds.audio) return;
    const id = a.id;
    const still = () => shownId.current === id;
    const t = setTimeout(() => {
      p.client.audioTextTrack(id).then((t) => still() && setTextTrack(typeof t === "string" && t !== "" ? t : null), () => {});
      p.client.audioAnalysis(id).then((r) => still() && setAnalysis(r ?? null), () => {});
    }, 0);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, kinds.audio]);
  useEffect(() => {
    setAudioTech(null);
    setVideoTech(null);
    if (!a || (!kinds.audio && !kinds.video)) return;
    const id = a.id;
    const still = () => shownId.current === id;
    const t = setTimeout(() => {
      if (kinds.audio) p.client.audioTechnicalMetadata(id).then((r) => still() && setAudioTech(r), () => {});
      else p.client.videoTechnicalMetadata(id).then((r) => still() && setVideoTech(r), () => {});
    }, 0);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [techKey]);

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
        await p.client.setAssetLocationAddress(id, label);
      },
    ).catch(() => tried.current.delete(id));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, a?.location_address, a?.gps_latitude, a?.gps_longitude, lookup]);

  // Ctrl+C outside text fields and without a text selection copies the last value.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.key.toLowerCase() !== "c" || !(p.mac ? e.metaKey : e.ctrlKey)) return;
      if (isTextField(e.target) || (window.getSelection()?.toString() ?? "") !== "") return;
      const text = lastValue.current || a?.path || "";
      if (!text || text === empty) return;
      e.preventDefault();
      p.copy(text);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [a?.path, p.mac, p.copy]);

  // The section menus close on the next press outside or any key.
  useEffect(() => {
    if (!menu) return;
    const close = (e: Event) => {
      if (e.type === "mousedown" && (e.target as Element | null)?.closest?.(".info-section-menu")) return;
      setMenu(null);
    };
    window.addEventListener("mousedown", close, true);
    window.addEventListener("keydown", close, true);
    return () => {
      window.removeEventListener("mousedown", close, true);
      window.removeEventListener("keydown", close, true);
    };
  }, [menu]);

  useEffect(() => () => clearTimeout(tooltipTimer.current), []);
  const rows: RowHandlers = {
    hover: (label, value, x, y) => {
      clearTimeout(tooltipTimer.current);
      tooltipTimer.current = setTimeout(() => setTooltip({ label, value, x, y }), tooltipDelayMs);
    },
    move: (x, y) => setTooltip((t) => (t ? { ...t, x, y } : t)),
    leave: () => {
      clearTimeout(tooltipTimer.current);
      setTooltip(null);
    },
    last: (v) => (lastValue.current = v),
    copy: p.copy,
  };

  if (!a) {
    return (
      <div className="info-panel">
        <div className="info-empty">
          {p.selectionCount > 0 ? (
            <>
              <strong>{`${p.selectionCount} Dateien ausgewählt`}</strong>
              <p>Wähle eine Datei im Grid an, um Detailinformationen zu sehen.</p>
            </>
          ) : (
            <>
              <strong>Keine Datei fokussiert</strong>
              <p>Klicke eine Datei im Grid an oder bewege den Fokus mit den Pfeiltasten.</p>
            </>
          )}
        </div>
      </div>
    );
  }

  const asset = a;
  const saveTitle = `Speichert für ${target.label}`;

  async function saveAddress(text: string, ids?: number[]) {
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
      await p.setAddress(t, asset, ids);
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

  const onAddressKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Escape" || (e.key === "Tab" && e.shiftKey)) {
      setPickerOpen(false);
      nextGeneration();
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

  const commitDate = (always: boolean) => {
    if (!always && (dateTextValue === (a.manual_captured_date ?? "") || dateTextValue === committedDate.current)) return;
    committedDate.current = dateTextValue;
    p.setManualDate(dateTextValue, asset);
  };
  const commitTag = (field: AudioTagField) => {
    if (tags[field] === committedTags.current[field]) return;
    committedTags.current = { ...committedTags.current, [field]: tags[field] };
    p.setAudioTag(field, tags[field], asset);
  };
  const hasCoordinates = typeof a.gps_latitude === "number" && typeof a.gps_longitude === "number";
  const coordinates = coordinatesText(a.gps_latitude, a.gps_longitude);
  const placeFromRecord = (a.location_name ?? "").trim() || (a.gps_area ?? "").trim();
  const showPan = (a.panorama_sources ?? "").trim() !== "" && a.panorama_sources !== "[]" || p.panoramaHighlight;
  const label = (x: unknown) => (Array.isArray(x) ? x.join(", ") : typeof x === "string" ? x : "");
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : null);

  return (
    <div className="info-panel">
      <div className="info-scroll">
        <button type="button" className="info-copy-all" onClick={() => p.copy(assetDataText(a, audioTech))}>
          Alle Daten kopieren
        </button>
        <Section title="Datei">
          <Row label="Name" value={a.filename} h={rows} />
          <Row label="Ordner" value={folderOf(a.path)} h={rows} multiline />
          <Row label="Pfad" value={a.path} h={rows} multiline />
          <Row label="Größe" value={fileSizeText(a.file_size)} h={rows} />
          {kinds.video && (
            <>
              <Row label="Laufzeit" value={durationText(videoTech?.duration_seconds)} h={rows} />
              <Row label="Codec" value={joinPresent([videoTech?.container, videoTech?.codec], " • ")} h={rows} />
            </>
          )}
          {!kinds.audio && <Row label="Pixel" value={a.width && a.height ? `${a.width} × ${a.height}` : empty} h={rows} />}
          {kinds.audio && (
            <>
              <Row label="Laufzeit" value={a.audio_duration ?? ""} h={rows} />
              <Row label="Format" value={joinPresent([audioTech?.format, audioTech?.codec], " · ")} h={rows} />
              <Row label="Rate" value={rateText(audioTech?.sample_rate, audioTech?.bit_rate)} h={rows} />
              {textTrack !== null && (
                <Row label="Textspur" value="Vorhanden" title="Liedtext öffnen" h={rows} onActivate={() => setTextTrackOpen(true)} />
              )}
            </>
          )}
        </Section>
        {!kinds.audio && hasCrop(a) && (
          <Section title="Ausschnitt">
            <Row label="Zoomfaktor" value={decimalText(a.crop_zoom, 2)} h={rows} />
            <Row label="Offset X" value={decimalText(a.crop_offset_x, 2)} h={rows} />
            <Row label="Offset Y" value={decimalText(a.crop_offset_y, 2)} h={rows} />
            <Row label="Drehung" value={rotationText(a.crop_rotation)} h={rows} />
          </Section>
        )}
        {!kinds.audio && (
          <Section title="Datum">
            <label className="info-row editable">
              <span className="info-label">Manuell</span>
              <input value={dateTextValue} placeholder="TT.MM.JJJJ, MM.JJJJ oder JJJJ" title={saveTitle} aria-label="Manuelles Datum"
                onChange={(e) => setDateText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter") return;
                  e.preventDefault();
                  commitDate(true);
                }}
                onBlur={() => commitDate(false)} />
            </label>
            <Row label="Aufnahme" value={dateText(a.captured_at)} h={rows} />
            <Row label="Geändert" value={dateText(a.modified_at)} h={rows} />
          </Section>
        )}
        {kinds.audio ? (
          <Section title="Audio-Tags">
            {p.selectionCount > 1 && <p className="info-note">{`Änderungen gelten für alle ${p.selectionCount} ausgewählten Titel.`}</p>}
            {audioTagFields.map(([field, text]) => (
              <label key={field} className="info-row editable">
                <span className="info-label">{text}</span>
                <input value={tags[field]} title={saveTitle} aria-label={text}
                  onChange={(e) => setTags((t) => ({ ...t, [field]: e.target.value }))}
                  onKeyDown={(e) => {
                    if (e.key !== "Enter") return;
                    e.preventDefault();
                    commitTag(field);
                  }}
                  onBlur={() => commitTag(field)} />
              </label>
            ))}
          </Section>
        ) : (
          <Section title="Kamera">
            <Row label="Kamera" value={joinPresent([a.camera_make, a.camera_model], " ")} h={rows} />
            <Row label="Objektiv" value={a.lens ?? ""} h={rows} />
            <Row label="Belichtung" value={exposureText(a)} h={rows} />
          </Section>
        )}
        {!kinds.audio && (
          <Section title="Ort" onContextMenu={(x, y) => setMenu({ kind: "location", x, y })}>
            <Row label="Ort" value={a.location_name ?? ""} h={rows} />
            <Row label="EXIF-Ort" value={a.gps_area ?? ""} h={rows} />
            <Row label="Koordinaten" value={coordinates} h={rows}
              title={hasCoordinates ? "In Google Maps öffnen" : undefined}
              tooltip={hasCoordinates ? `${coordinates} - Klick öffnet Google Maps` : undefined}
              onActivate={hasCoordinates ? () => void p.client.openMapCoordinates(a.gps_latitude!, a.gps_longitude!).catch(() => {}) : undefined} />
            <div className="info-row editable address-row vertical">
              <span className="info-label">Adresse</span>
              <textarea ref={field} rows={4} aria-label="Adresse" value={addressText} disabled={saving}
                placeholder="Adresse oder Ort eingeben"
                title={`Adresse bearbeiten oder Ort suchen. Eingabe sucht, ${prefix}Eingabe speichert den Text.`}
                onFocus={() => setPickerOpen(true)}
                onChange={(e) => {
                  nextGeneration();
                  setEdit({ id: asset.id, dirty: true, value: e.target.value });
                  setAddressText(e.target.value);
                  setSaveError(null);
                  setResults([]);
                  setSearched(false);
                  setSearchError(null);
                  setPickerOpen(true);
                }}
                onKeyDown={onAddressKey}
                onBlur={(e) => {
                  if ((e.relatedTarget as Element | null)?.closest?.(".location-picker")) return;
                  if (!savingRef.current && edit?.id === asset.id && edit.dirty) void saveAddress(addressText, [asset.id]);
                }} />
              {p.selectionCount > 1 && (
                <button type="button" className="secondary address-apply" onClick={() => void saveAddress(addressText, p.selectedIds)}>
                  Auf Auswahl übertragen
                </button>
              )}
              {saving && <span role="status">Wird gespeichert …</span>}
              {saveError && <span role="alert" className="info-error">{saveError}</span>}
            </div>
          </Section>
        )}
        {kinds.audio && (
          <Section title="Analyse">
            <Row label="Tempo-Vorschlag" value={num(analysis?.bpm) !== null ? `${Math.round(num(analysis?.bpm)!)} BPM` : ""} h={rows} />
            <Row label="Tonart" value={joinPresent([analysis?.musical_key, analysis?.musical_scale], " ")} h={rows} />
            <Row label="Sicherheit" value={num(analysis?.key_strength) !== null ? `${Math.round(num(analysis?.key_strength)! * 100)} %` : ""} h={rows} />
            <Row label="Tanzbarkeit (0–3)" value={decimalText(num(analysis?.danceability), 2)} h={rows} />
            <Row label="Genre" value={label(analysis?.genre_labels)} h={rows} multiline />
            <Row label="Stimmung" value={label(analysis?.mood_labels)} h={rows} multiline />
          </Section>
        )}
        {!kinds.audio && (
          <Section title="KI">
            <label className="info-row editable vertical">
              <span className="info-label">Modell</span>
              <input readOnly value={a.ai_model ?? ""} placeholder="Kein Modell gespeichert" title="Verwendetes KI-Modell" aria-label="Modell" />
            </label>
            <div className="info-row editable vertical">
              <span className="info-label">
                Prompt
                {showPan && (
                  <button type="button" className="panorama-sources-button" aria-pressed={p.panoramaHighlight}
                    title="Panorama-Quellen rot markieren / Markierung ausschalten" onClick={() => p.togglePanorama(asset)}>
                    PAN
                  </button>
                )}
              </span>
              <textarea className="ai-prompt-info" rows={5} readOnly value={a.ai_prompt ?? ""} placeholder="Kein Prompt gespeichert"
                aria-label="Prompt" title={`Text auswählen oder mit ${prefix}A vollständig markieren`} />
            </div>
          </Section>
        )}
        {!kinds.audio && (
          <Section title="Schlagworte" onContextMenu={(x, y) => setMenu({ kind: "keywords", x, y })}>
            <label className="info-row editable vertical">
              <span className="info-label">Tags</span>
              <textarea value={keywordText} placeholder="Komma oder Semikolon getrennt" title={saveTitle} aria-label="Tags"
                onChange={(e) => setKeywordText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey)) return;
                  e.preventDefault();
                  p.setKeywords(keywordText, asset);
                }} />
            </label>
            <div className="info-actions">
              <button type="button" className="secondary" onClick={() => p.modifyKeywords(a.keywords ?? "", keywordText, asset)}>Ändern</button>
              <button type="button" className="secondary" onClick={() => p.setKeywords(keywordText, asset)}>Ersetzen</button>
            </div>
          </Section>
        )}
        <Section title="Bewertung">
          <Row label="Sterne" value={starsText(a.rating)} h={rows} />
        </Section>
      </div>
      {tooltip && (
        <div className="info-tooltip" role="tooltip" style={{ position: "fixed", ...tooltipPosition(tooltip.x, tooltip.y, window.innerWidth) }}>
          <strong>{tooltip.label}</strong>
          <span>{tooltip.value}</span>
        </div>
      )}
      {menu?.kind === "location" &&
        createPortal(
          <ContextMenu className="grid-context-menu info-section-menu"
            left={Math.max(8, Math.min(menu.x, window.innerWidth - 238))} top={Math.max(8, Math.min(menu.y, window.innerHeight - 100))}>
            <button type="button" role="menuitem" disabled={!placeFromRecord} onClick={() => {
              setMenu(null);
              void saveAddress(placeFromRecord);
            }}>
              Ort in Adresse übernehmen
            </button>
          </ContextMenu>,
          document.body,
        )}
      {menu?.kind === "keywords" &&
        createPortal(
          <ContextMenu className="grid-context-menu info-section-menu" left={menu.x} top={Math.min(menu.y, window.innerHeight - 125)}>
            <button type="button" role="menuitem" onClick={() => {
              setMenu(null);
              p.modifyKeywords(a.keywords ?? "", keywordText, asset);
            }}>
              {`Für ${target.short} ändern`}
            </button>
            <button type="button" role="menuitem" onClick={() => {
              setMenu(null);
              p.setKeywords(keywordText, asset);
            }}>
              {`Für ${target.short} ersetzen`}
            </button>
          </ContextMenu>,
          document.body,
        )}
      {pickerOpen && !kinds.audio && (
        <LocationPicker field={field} text={addressText} savedPlaces={p.savedPlaces} results={results} searching={searching}
          searched={searched} error={searchError}
          onClose={() => {
            setPickerOpen(false);
            nextGeneration();
          }}
          onSearch={startSearch}
          onChoose={(text) => void saveAddress(text)} />
      )}
      {textTrackOpen && textTrack !== null && (
        <TextTrackDialog text={textTrack} prefix={prefix} mac={p.mac} copy={p.copy} onClose={() => setTextTrackOpen(false)} />
      )}
    </div>
  );
}

function LocationPicker(props: {
  field: React.RefObject<HTMLTextAreaElement>;
  text: string;
  savedPlaces: string[];
  results: ResolvedPlace[];
  searching: boolean;
  searched: boolean;
  error: string | null;
  onClose: () => void;
  onSearch: () => void;
  onChoose: (text: string) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; width: number; maxHeight: number } | null>(null);
  const place = () => {
    const r = props.field.current?.getBoundingClientRect();
    if (r) setPos(pickerPosition(r, window.innerWidth, window.innerHeight));
  };
  useLayoutEffect(place, []);
  useEffect(() => {
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    const outside = (e: MouseEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || props.field.current?.contains(t)) return;
      props.onClose();
    };
    document.addEventListener("mousedown", outside, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
      document.removeEventListener("mousedown", outside, true);
    };
  });
  const saved = savedPlaceMatches(props.savedPlaces, props.text);
  const trimmed = props.text.trim();
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      props.field.current?.focus();
      props.onClose();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const entries = [...(ref.current?.querySelectorAll<HTMLButtonElement>(".location-picker-result") ?? [])];
    if (entries.length === 0) return;
    e.preventDefault();
    const at = entries.indexOf(document.activeElement as HTMLButtonElement);
    const next = entries[Math.max(0, Math.min(entries.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)))];
    next.focus();
    next.scrollIntoView({ block: "nearest" });
  };
  const keepFocus = (e: React.MouseEvent) => (e.target as Element).closest("button") && e.preventDefault();
  return createPortal(
    <div ref={ref} className="location-picker" id="address-location-picker" role="dialog" aria-label="Adresse auswählen"
      style={pos ? { position: "fixed", left: pos.left, top: pos.top, width: pos.width, maxHeight: pos.maxHeight } : { position: "fixed", visibility: "hidden" }}
      onMouseDown={keepFocus} onKeyDown={onKey}>
      <header>
        <strong>Adresse oder Ort auswählen</strong>
        <button type="button" aria-label="Auswahl schließen" onClick={props.onClose}>×</button>
      </header>
      <div className="location-picker-search">
        <span>{props.text || "Adresse oder Ort eingeben"}</span>
        <button type="button" disabled={props.searching || trimmed.length < minPlaceQuery} onClick={props.onSearch}>Suchen</button>
      </div>
      <div className="location-picker-results" tabIndex={0} aria-label="Ortsvorschläge">
        {saved.map((name) => (
          <button key={`saved:${name}`} type="button" className="location-picker-result" onClick={() => props.onChoose(name)}>
            <strong>{lastPlacePart(name)}</strong>
            <span>{name}</span>
            <small>Gespeicherter Ort</small>
          </button>
        ))}
        {props.searching ? (
          <p role="status">Orte werden gesucht …</p>
        ) : props.error ? (
          <p role="alert">{props.error}</p>
        ) : (
          props.results.map((r) => (
            <button key={`found:${r.path}`} type="button" className="location-picker-result" onClick={() => props.onChoose(r.path)}>
              <strong>{lastPlacePart(r.path)}</strong>
              <span>{r.path}</span>
              {r.label !== r.path && <small>{r.label}</small>}
            </button>
          ))
        )}
        {!props.searching && !props.error && props.results.length === 0 && saved.length === 0 && (
          <p>
            {props.searched
              ? "Keine passenden Orte gefunden. Bitte den Suchbegriff genauer eingeben."
              : "Adresse oder Ort eingeben und Eingabe drücken oder „Suchen“ wählen."}
          </p>
        )}
      </div>
      <footer>
        {props.results.length > 0 && !props.searching && <span>{`${props.results.length} Treffer · Pfeiltasten und Eingabe zur Auswahl`}</span>}
        <a href="https://www.openstreetmap.org/copyright" target="_blank" rel="noreferrer">© OpenStreetMap-Mitwirkende</a>
      </footer>
    </div>,
    document.body,
  );
}

function TextTrackDialog(props: { text: string; prefix: string; mac: boolean; copy: (t: string) => void; onClose: () => void }) {
  const block = useRef<HTMLPreElement>(null);
  useEffect(() => {
    block.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      const primary = props.mac ? e.metaKey : e.ctrlKey;
      const key = e.key.toLowerCase();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        e.preventDefault();
        props.onClose();
      } else if (primary && key === "a") {
        e.preventDefault();
        const range = document.createRange();
        if (block.current) range.selectNodeContents(block.current);
        const sel = window.getSelection();
        sel?.removeAllRanges();
        sel?.addRange(range);
      } else if (!(primary && (key === "c" || key === "x"))) {
        e.preventDefault();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [props]);
  return createPortal(
    <div className="audio-text-track-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="audio-text-track-panel" role="dialog" aria-modal="true" aria-label="Liedtext">
        <header>
          <strong>Liedtext</strong>
          <button type="button" title="Schließen" aria-label="Schließen" onClick={props.onClose}>×</button>
        </header>
        <p className="info-note">{`Text markieren und mit ${props.prefix}C kopieren. ${props.prefix}A wählt den gesamten Text, Esc schließt.`}</p>
        <pre ref={block} tabIndex={0}>{props.text}</pre>
        <footer>
          <button type="button" className="primary" onClick={() => props.copy(props.text)}>Text kopieren</button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}

// Store changes that leave its props alone (progress, status texts) skip its render.
export const InfoPanel = memo(InfoPanelView);
