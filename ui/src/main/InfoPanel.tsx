// The "Info" tab: what the catalogue knows about the focused asset, copyable values, and the
// editors for date, keywords, address (with its place search) and audio tags.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { errorText, type Client } from "../api/client";
import { unprompted } from "../api/failureJournal";
import { assetDataText, captureTimeText, coordinatesText, dateText, fileSizeText, folderOf, type AssetRecordForText, countOf, countText } from "../app/format";
import {
  audioTagFields, audioTagTexts, cameraText, decimalText, distinctJoin, durationText, editTarget, empty, exposureText, hasCrop, infoKinds, joinPresent,
  rateText, rotationText, starsText, tooltipDelayMs, tooltipPosition, type AudioTagField, type CropFields,
} from "../app/info";
import { isTextField, primaryKeyLabel } from "../app/keys";
import { createPlaceLookup, type PlaceLookup } from "../app/placeSearch";
import { ContextMenu } from "../widgets/ContextMenu";
import { LocationPicker } from "./LocationPicker";
import { TextTrackDialog } from "./TextTrackDialog";
import { useAddressEdit } from "./useAddressEdit";
import { useInfoFacts } from "./useInfoFacts";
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
  /** The status line, for what fails outside the panel's own fields. */
  notice?: (text: string) => void;
  /** Place lookups with their spacing; made by the panel unless given (tests). */
  lookup?: PlaceLookup;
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

function Section({ title, children, onContextMenu, className }: {
  title: string; children: ReactNode; onContextMenu?: (x: number, y: number) => void; className?: string;
}) {
  return (
    <section className={className ? `info-section ${className}` : "info-section"} onContextMenu={onContextMenu && ((e) => {
      e.preventDefault();
      onContextMenu(e.clientX, e.clientY);
    })}>
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function InfoPanelView(p: InfoPanelProps) {
  const a = p.asset;
  const kinds = infoKinds(a?.extension ?? a?.path.split(".").pop());
  const target = editTarget(p.selectionCount);
  const prefix = primaryKeyLabel(p.mac);
  // The reverse lookup (no text) fills in a missing address by itself and is tried again on the next showing.
  const ownLookup = useMemo(
    () => createPlaceLookup((q, lat, lon) => (q === "" ? unprompted(() => p.client.resolveLocation(q, lat, lon)) : p.client.resolveLocation(q, lat, lon))),
    [p.client],
  );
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
  const committedKeywords = useRef<string | null>(null);

  const address = useAddressEdit(a, {
    lookup, shownId, setAddress: p.setAddress, storeFound: (id, label) => p.client.setAssetLocationAddress(id, label),
  });
  const { textTrack, analysis, audioTech, videoTech } = useInfoFacts(p.client, a, kinds, shownId);

  // Another asset: its stored texts. A reload of the same record with the same
  // values leaves typing and search alone (background jobs reload often), and a record that
  // arrives while a field is being edited (typed in, not yet saved or left) leaves that field alone.
  const tagTexts = audioTagTexts(a ?? {});
  const tagsKey = JSON.stringify(tagTexts);
  const editingDate = useRef(false);
  const editingKeywords = useRef(false);
  const editingTags = useRef(new Set<AudioTagField>());
  useEffect(() => {
    if (editingDate.current) return;
    setDateText(a?.manual_captured_date ?? "");
    committedDate.current = a?.manual_captured_date ?? "";
  }, [a?.id, a?.manual_captured_date]);
  useEffect(() => {
    if (editingKeywords.current) return;
    setKeywordText(a?.keywords ?? "");
    committedKeywords.current = a?.keywords ?? "";
  }, [a?.id, a?.keywords]);
  useEffect(() => {
    const editing = editingTags.current;
    setTags((t) => (editing.size === 0 ? tagTexts : { ...tagTexts, ...Object.fromEntries([...editing].map((f) => [f, t[f]])) }));
    committedTags.current = editing.size === 0 ? tagTexts : { ...tagTexts, ...Object.fromEntries([...editing].map((f) => [f, committedTags.current[f]])) };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, tagsKey]);
  useEffect(() => {
    lastValue.current = a?.path ?? "";
    setMenu(null);
    setTextTrackOpen(false);
    // Only another asset starts afresh; a new path of the same one keeps the last copied value.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id]);
  // Ctrl+C outside text fields and without a text selection copies the last value.
  const { mac, copy } = p;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.key.toLowerCase() !== "c" || !(mac ? e.metaKey : e.ctrlKey)) return;
      if (isTextField(e.target) || (window.getSelection()?.toString() ?? "") !== "") return;
      const text = lastValue.current || a?.path || "";
      if (!text || text === empty) return;
      e.preventDefault();
      copy(text);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [a?.path, mac, copy]);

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
              <strong>{`${countOf(p.selectionCount, "Datei", "Dateien")} ausgewählt`}</strong>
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

  const commitDate = (always: boolean) => {
    editingDate.current = false;
    if (!always && (dateTextValue === (a.manual_captured_date ?? "") || dateTextValue === committedDate.current)) return;
    committedDate.current = dateTextValue;
    p.setManualDate(dateTextValue, asset);
  };
  // Enter replaces the keywords; leaving the field with changed text does too, so nothing typed is lost.
  const commitKeywords = (always: boolean) => {
    editingKeywords.current = false;
    if (!always && (keywordText === (a.keywords ?? "") || keywordText === committedKeywords.current)) return;
    committedKeywords.current = keywordText;
    p.setKeywords(keywordText, asset);
  };
  const commitTag = (field: AudioTagField) => {
    editingTags.current.delete(field);
    if (tags[field] === committedTags.current[field]) return;
    committedTags.current = { ...committedTags.current, [field]: tags[field] };
    p.setAudioTag(field, tags[field], asset);
  };
  const hasCoordinates = typeof a.gps_latitude === "number" && typeof a.gps_longitude === "number";
  const coordinates = hasCoordinates ? coordinatesText(a.gps_latitude, a.gps_longitude) : empty;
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
              <Row label="Laufzeit" value={a.audio_duration || empty} h={rows} />
              <Row label="Format" value={distinctJoin([audioTech?.format, audioTech?.codec], " · ")} h={rows} />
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
                onChange={(e) => {
                  editingDate.current = true;
                  setDateText(e.target.value);
                }}
                onKeyDown={(e) => {
                  if (e.key !== "Enter") return;
                  e.preventDefault();
                  commitDate(true);
                }}
                onBlur={() => commitDate(false)} />
            </label>
            <Row label="Aufnahme" value={a.captured_at == null ? empty : captureTimeText(a.captured_at)} h={rows} />
            <Row label="Geändert" value={a.modified_at == null ? empty : dateText(a.modified_at)} h={rows} />
          </Section>
        )}
        {kinds.audio ? (
          <Section title="Audio-Tags">
            {p.selectionCount > 1 && <p className="info-note">{`Änderungen gelten für alle ${countText(p.selectionCount)} ausgewählten Titel.`}</p>}
            {audioTagFields.map(([field, text]) => (
              <label key={field} className="info-row editable">
                <span className="info-label">{text}</span>
                <input value={tags[field]} title={saveTitle} aria-label={text}
                  onChange={(e) => {
                    editingTags.current.add(field);
                    setTags((t) => ({ ...t, [field]: e.target.value }));
                  }}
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
            <Row label="Kamera" value={cameraText(a.camera_make, a.camera_model) || empty} h={rows} />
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
              onActivate={hasCoordinates ? () => void p.client.openMapCoordinates(a.gps_latitude!, a.gps_longitude!).catch((e) => p.notice?.(errorText(e))) : undefined} />
            <div className="info-row editable address-row vertical">
              <span className="info-label">Adresse</span>
              <textarea ref={address.field} rows={4} aria-label="Adresse" value={address.addressText} disabled={address.saving}
                placeholder="Adresse oder Ort eingeben"
                title={`Adresse bearbeiten oder Ort suchen. Eingabe sucht, ${prefix}Eingabe speichert den Text.`}
                onFocus={address.openPicker}
                onChange={(e) => address.type(e.target.value)}
                onKeyDown={address.onKey}
                onBlur={(e) => address.blur(e.relatedTarget as Element | null)} />
              {p.selectionCount > 1 && (
                <button type="button" className="secondary address-apply" onClick={() => void address.saveAddress(address.addressText, p.selectedIds)}>
                  Auf Auswahl übertragen
                </button>
              )}
              {address.saving && <span role="status">Wird gespeichert …</span>}
              {address.saveError && <span role="alert" className="info-error">{address.saveError}</span>}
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
          <Section title="Schlagworte" className="info-keywords" onContextMenu={(x, y) => setMenu({ kind: "keywords", x, y })}>
            <label className="info-row editable vertical">
              <span className="info-label">Tags</span>
              <textarea value={keywordText} placeholder="Komma oder Semikolon getrennt" title={saveTitle} aria-label="Tags"
                onChange={(e) => {
                  editingKeywords.current = true;
                  setKeywordText(e.target.value);
                }}
                onKeyDown={(e) => {
                  // Shift+Enter starts a new line, which separates keywords as a comma does.
                  if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
                  e.preventDefault();
                  commitKeywords(true);
                }}
                onBlur={(e) => {
                  // The section's own buttons and menu save what they say; only leaving the section saves here.
                  if (e.relatedTarget instanceof Element && e.relatedTarget.closest(".info-keywords")) return;
                  commitKeywords(false);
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
              void address.saveAddress(placeFromRecord);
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
      {address.pickerOpen && !kinds.audio && (
        <LocationPicker field={address.field} text={address.addressText} savedPlaces={p.savedPlaces} results={address.results}
          searching={address.searching} searched={address.searched} error={address.searchError}
          onClose={address.closePicker}
          onSearch={address.startSearch}
          onChoose={(text) => void address.saveAddress(text)} />
      )}
      {textTrackOpen && textTrack !== null && (
        <TextTrackDialog text={textTrack} prefix={prefix} mac={p.mac} copy={p.copy} onClose={() => setTextTrackOpen(false)} />
      )}
    </div>
  );
}

// Store changes that leave its props alone (progress, status texts) skip its render.
export const InfoPanel = memo(InfoPanelView);
