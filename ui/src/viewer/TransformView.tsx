// The image transform mode inside the viewer: the frame with the image behind it, its handles and
// overflow markers, and the controls bar that saves a cropped, rotated and scaled copy.
import { useRef, useState } from "react";
import { api, errorText } from "../api/client";
import { countText } from "../app/format";
import { thumbnailCache } from "../app/thumbnails";
import {
  clampTransformZoom, cropArgs, cropLabel, edgeLabels, edges, imageBox, outputSize, overflowMarkers, overflowTitles, parseOffset,
  parseRotation, parseZoom, rectOf, resizeByHandle, rotationText, switchAspect, typeSize, zoomText, type AspectMode, type Edge,
  type TransformState,
} from "./transform";

import type { DerivedAsset } from "../api/types";
export type { DerivedAsset };

export const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

export function TransformStage(p: {
  src: string;
  W: number;
  H: number;
  state: TransformState;
  onState: (s: TransformState) => void;
  onLoad: () => void;
  onError: () => void;
}) {
  const { W, H, state: s } = p;
  const r = rectOf(s, W, H);
  const box = imageBox(W, H, s.frame, r);
  const pan = useRef<{ id: number; x: number; y: number; ox: number; oy: number; axis: "x" | "y" | null } | null>(null);
  const handle = useRef<{ id: number; edge: Edge; x: number; y: number; press: TransformState } | null>(null);
  const marks = r ? overflowMarkers(r, W, H, s.rotation) : null;
  const imgStyle = box
    ? {
        width: box.width, height: box.height, left: "50%", top: "50%", position: "absolute" as const,
        transform: `translate(-50%, -50%) translate(${s.ox}px, ${s.oy}px) rotate(${s.rotation}deg)`,
      }
    : { transform: `translate(${s.ox}px, ${s.oy}px)` };
  return (
    <div className="crop-frame" style={s.frame ? { width: s.frame.width, height: s.frame.height } : undefined}
      onPointerDown={(e) => {
        if (e.button !== 0 || (e.target as Element).closest(".crop-resize-handle")) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        pan.current = { id: e.pointerId, x: e.clientX, y: e.clientY, ox: s.ox, oy: s.oy, axis: null };
      }}
      onPointerMove={(e) => {
        const h = handle.current;
        if (h && h.id === e.pointerId) {
          p.onState(resizeByHandle(h.press, h.edge, e.clientX - h.x, e.clientY - h.y, W, H, windowSize()));
          return;
        }
        const d = pan.current;
        if (!d || d.id !== e.pointerId) return;
        let dx = e.clientX - d.x;
        let dy = e.clientY - d.y;
        if (e.shiftKey) {
          d.axis ??= Math.abs(dx) >= Math.abs(dy) ? "x" : "y";
          if (d.axis === "x") dy = 0;
          else dx = 0;
        } else d.axis = null;
        p.onState({ ...s, ox: d.ox + dx, oy: d.oy + dy });
      }}
      onPointerUp={() => {
        pan.current = null;
        handle.current = null;
      }}>
      <img className="viewer-image crop-image" src={p.src} alt="" draggable={false} style={imgStyle} onLoad={p.onLoad} onError={p.onError} />
      {marks && (Object.keys(marks) as (keyof typeof marks)[]).filter((k) => marks[k]).map((k) => (
        <span key={k} className={`crop-overflow-marker ${k}`} title={overflowTitles[k]} />
      ))}
      {s.mode === "crop" && r && s.frame && edges.map((edge) => (
        <button key={edge} type="button" className={`crop-resize-handle ${edge}`} aria-label={edgeLabels[edge]} title="Ausschnitt durch Ziehen verändern"
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.stopPropagation();
            e.currentTarget.parentElement?.setPointerCapture?.(e.pointerId);
            handle.current = { id: e.pointerId, edge, x: e.clientX, y: e.clientY, press: s };
          }} />
      ))}
    </div>
  );
}

const aspectButtons: [AspectMode, string][] = [["original", "Original"], ["3:2", "3:2"], ["4:3", "4:3"], ["free", "frei"], ["crop", "crop"]];

export function TransformControls(p: {
  assetId: number;
  W: number;
  H: number;
  state: TransformState;
  onState: (s: TransformState) => void;
  onCancel: () => void;
  onSaved: (d: DerivedAsset) => void;
  onStatus: (text: string) => void;
}) {
  const { W, H, state: s } = p;
  const r = rectOf(s, W, H);
  const out = outputSize(s.mode, s.widthText, s.heightText, r);
  const [saving, setSaving] = useState(false);
  const [zoomField, setZoomField] = useState<string | null>(null);
  const [offsetFields, setOffsetFields] = useState<{ x: string | null; y: string | null }>({ x: null, y: null });
  const [rotationField, setRotationField] = useState<string | null>(null);
  const win = windowSize();
  const commitRotation = () => {
    if (rotationField === null) return;
    const v = parseRotation(rotationField);
    setRotationField(null);
    if (v !== null) p.onState({ ...s, rotation: v });
  };
  const offsetInput = (axis: "x" | "y", label: string) => (
    <label>
      {label}
      <input type="text" inputMode="numeric" value={offsetFields[axis] ?? String(Math.round(axis === "x" ? s.ox : s.oy))}
        onChange={(e) => {
          const t = e.target.value;
          if (!/^-?\d*$/.test(t)) return;
          setOffsetFields((f) => ({ ...f, [axis]: t }));
          const v = parseOffset(t);
          if (v !== null) p.onState(axis === "x" ? { ...s, ox: v } : { ...s, oy: v });
        }}
        onKeyDown={(e) => {
          if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
          e.preventDefault();
          const step = e.key === "ArrowUp" ? 1 : -1;
          setOffsetFields((f) => ({ ...f, [axis]: null }));
          p.onState(axis === "x" ? { ...s, ox: Math.round(s.ox) + step } : { ...s, oy: Math.round(s.oy) + step });
        }}
        onBlur={() => setOffsetFields((f) => ({ ...f, [axis]: null }))} />
    </label>
  );
  const sizeLabels = s.mode === "crop" ? ["Rahmen B", "Rahmen H"] : s.mode === "free" ? ["Format B", "Format H"] : ["Ausgabe B", "Ausgabe H"];
  const sizeAria = s.mode === "crop" ? ["Rahmenbreite in Pixel", "Rahmenhöhe in Pixel"] : ["Ausgabebreite in Pixel", "Ausgabehöhe in Pixel"];
  const shownHeight = s.mode === "free" || s.mode === "crop" ? s.heightText : out ? String(out.height) : s.heightText;
  const save = async () => {
    if (!r || !out || saving) return;
    setSaving(true);
    try {
      const d = await api.cropAsset(cropArgs(p.assetId, r, out, s));
      try {
        await api.refreshAssetPreview(d.asset_id);
      } catch {
        // The new file is catalogued; its preview follows with the next pass.
      }
      thumbnailCache.forget(d.asset_id);
      p.onStatus(`Ausschnitt gespeichert: ${countText(d.width)} × ${countText(d.height)} Pixel`);
      p.onSaved(d);
    } catch (e) {
      p.onStatus(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="crop-controls" onKeyDown={(e) => e.stopPropagation()}>
      <span className="crop-label">{cropLabel(W, H, r)}</span>
      <span className="crop-aspects">
        {aspectButtons.map(([mode, label]) => (
          <button key={mode} type="button" className={s.mode === mode ? "active" : undefined} onClick={() => p.onState(switchAspect(s, mode, W, H, win))}>
            {label}
          </button>
        ))}
      </span>
      <label>
        Zoom
        <input type="text" inputMode="decimal" value={zoomField ?? zoomText(s.zoom)}
          onChange={(e) => {
            setZoomField(e.target.value);
            const z = parseZoom(e.target.value);
            if (z !== null) p.onState({ ...s, zoom: clampTransformZoom(z) });
          }}
          onBlur={() => setZoomField(null)} />
      </label>
      {offsetInput("x", "Offset X")}
      {offsetInput("y", "Offset Y")}
      <label>
        Drehung
        <input type="text" aria-label="Drehung in Grad" value={rotationField ?? rotationText(s.rotation)}
          onChange={(e) => /^-?\d*([.,]\d*)?$/.test(e.target.value) && setRotationField(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") commitRotation();
            else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
              e.preventDefault();
              setRotationField(null);
              const v = Math.round(Math.min(180, Math.max(-180, s.rotation + (e.key === "ArrowUp" ? 0.1 : -0.1))) * 10) / 10;
              p.onState({ ...s, rotation: v });
            }
          }}
          onBlur={commitRotation} />
        °
      </label>
      <label>
        {sizeLabels[0]}
        <input type="number" min={1} step={1} aria-label={sizeAria[0]} value={s.widthText}
          onChange={(e) => p.onState(typeSize(s, "width", e.target.value, W, H, win))} />
      </label>
      <label>
        {sizeLabels[1]}
        <input type="number" min={1} step={1} aria-label={sizeAria[1]} value={shownHeight}
          onChange={(e) => p.onState(typeSize(s, "height", e.target.value, W, H, win))} />
      </label>
      <span className="crop-hint">Leere Ränder werden abgeschnitten; das Bild bleibt proportional.</span>
      <button type="button" onClick={p.onCancel}>Abbrechen</button>
      <button type="button" className="primary" disabled={!r || !out || saving} onClick={() => void save()}>
        {saving ? "Speichert …" : "Speichern"}
      </button>
    </div>
  );
}
