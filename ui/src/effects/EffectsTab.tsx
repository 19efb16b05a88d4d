// The preferences tab "Effekte": the preset list with its steps, shortcuts and order.
import { useEffect, useRef, useState } from "react";
import type { Client } from "../api/client";
import type { ConfirmRequest } from "../app/mainState";
import { readImageModels, type KeyValueStorage } from "../app/settings";
import { useStore } from "../app/store";
import { OutputControls } from "../ai/AiDialogs";
import { modelChoices, modelLabel, normaliseOutput } from "../ai/aiRules";
import { newId, newStep, stepInputSize, type EffectPresetData, type EffectStep, type StepType } from "./presets";
import type { PresetStore } from "./presetStore";
import { dropsAfter, edgeScrollStep, movedPreset } from "./presetOrder";
import { PlusIcon } from "../widgets/icons";

const stepTypes: [StepType, string][] = [
  ["ai", "KI-Retusche"], ["sharpen", "Lokale Bildschärfung"], ["scale", "Skalieren"], ["topaz", "Topaz"], ["mp4", "In MP4 konvertieren"], ["m4a", "In M4A konvertieren"],
];

export function EffectsTab(p: {
  presets: PresetStore;
  storage: KeyValueStorage | null;
  client: Client;
  mac: boolean;
  previewAssetId: number | null;
  confirm: (r: ConfirmRequest) => void;
  showStatus: (t: string) => void;
}) {
  const { presets: list } = useStore(p.presets.store);
  const [preview, setPreview] = useState<{ filename: string; width?: number | null; height?: number | null } | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [focusId, setFocusId] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const pointerDrag = useRef<PointerDrag | null>(null);
  const defaultModel = readImageModels(p.storage);
  const mod = p.mac ? "⌘" : "Strg+";

  const { previewAssetId, client } = p;
  useEffect(() => {
    if (previewAssetId === null) return setPreview(null);
    client.assetData(previewAssetId).then((r) => setPreview(r), () => setPreview(null));
  }, [previewAssetId, client]);
  useEffect(() => {
    if (focusId && nameRef.current) {
      nameRef.current.focus();
      nameRef.current.select();
      setFocusId(null);
    }
  }, [focusId, list]);

  useEffect(() => () => {
    if (pointerDrag.current) cancelAnimationFrame(pointerDrag.current.frame);
  }, []);

  const presetUnder = (x: number, y: number): HTMLElement | null => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-effect-preset-id]") ?? null;
    return el && listRef.current?.contains(el) ? el : null;
  };
  // One frame of a pointer drag: scroll near an edge of the list's visible part, mark the preset under the pointer.
  const dragFrame = () => {
    const d = pointerDrag.current;
    const list = listRef.current;
    if (!d || !list) return;
    const l = list.getBoundingClientRect();
    const v = d.scroller === document.scrollingElement ? { top: 0, bottom: window.innerHeight } : d.scroller.getBoundingClientRect();
    const step = edgeScrollStep(d.y, Math.max(l.top, v.top), Math.min(l.bottom, v.bottom));
    if (step !== 0) d.scroller.scrollTop += step;
    const under = presetUnder(d.x, d.y)?.dataset.effectPresetId ?? null;
    setDropTarget(under !== null && under !== d.id ? under : null);
    d.frame = requestAnimationFrame(dragFrame);
  };
  const endPointerDrag = () => {
    const d = pointerDrag.current;
    if (!d) return null;
    pointerDrag.current = null;
    cancelAnimationFrame(d.frame);
    setDropTarget(null);
    return d;
  };

  const update = (id: string, fn: (x: EffectPresetData) => EffectPresetData) => p.presets.set(list.map((x) => (x.id === id ? fn(x) : x)));
  const updateStep = (id: string, stepId: string, fn: (s: EffectStep) => EffectStep) =>
    update(id, (x) => ({ ...x, steps: x.steps.map((s) => (s.id === stepId ? fn(s) : s)) }));

  return (
    <div className="effect-preset-list" ref={listRef}>
      <p className="effect-order-hint">
        {`Effekte am Griff ziehen, um ihre Reihenfolge auch im Kontextmenü zu ändern. Jedes Tastenkürzel kann nur einmal vergeben werden. ${mod}0 bleibt für „Zoom zurücksetzen“ reserviert.`}
      </p>
      {list.map((preset) => (
        <section key={preset.id} className={`effect-preset${dropTarget === preset.id ? " effect-drop-target" : ""}`} data-effect-preset-id={preset.id}
          onDragOver={(e) => {
            e.preventDefault();
            setDropTarget(preset.id);
          }}
          onDragLeave={() => setDropTarget((t) => (t === preset.id ? null : t))}
          onDrop={(e) => {
            e.preventDefault();
            setDropTarget(null);
            const id = e.dataTransfer.getData("text/plain");
            const r = e.currentTarget.getBoundingClientRect();
            p.presets.set(movedPreset(list, id, preset.id, dropsAfter(e.clientY, r)));
          }}>
          <header>
            <span className="effect-drag-handle" role="button" tabIndex={0} draggable aria-label={`Effekt ${preset.name} verschieben`} title="Ziehen zum Umsortieren"
              onDragStart={(e) => e.dataTransfer.setData("text/plain", preset.id)}
              onPointerDown={(e) => {
                if (e.button !== 0 || !e.isPrimary || pointerDrag.current) return;
                e.currentTarget.setPointerCapture(e.pointerId);
                pointerDrag.current = { id: preset.id, x: e.clientX, y: e.clientY, scroller: scrollerOf(e.currentTarget), frame: requestAnimationFrame(dragFrame) };
              }}
              onPointerMove={(e) => {
                const d = pointerDrag.current;
                if (!d) return;
                d.x = e.clientX;
                d.y = e.clientY;
              }}
              onPointerUp={(e) => {
                const d = endPointerDrag();
                const target = d && presetUnder(e.clientX, e.clientY);
                if (!d || !target) return;
                p.presets.set(movedPreset(p.presets.get(), d.id, target.dataset.effectPresetId!, dropsAfter(e.clientY, target.getBoundingClientRect())));
              }}
              // A system drag taking over, or any other loss of the capture, cancels the pointer drag.
              onLostPointerCapture={endPointerDrag}>⠿</span>
            <label className="effect-shortcut-label">
              Kürzel
              <select aria-label={`Tastenkürzel für ${preset.name}`} value={preset.shortcut ?? ""}
                onChange={(e) => {
                  const v = e.target.value;
                  if (v !== "" && list.some((x) => x.id !== preset.id && x.shortcut === v)) return;
                  update(preset.id, (x) => ({ ...x, shortcut: v === "" ? undefined : v }));
                }}>
                <option value="">Keines</option>
                {["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((digit) => {
                  const holder = list.find((x) => x.id !== preset.id && x.shortcut === digit);
                  return <option key={digit} value={digit} disabled={!!holder}>{`${mod}${digit}${holder ? ` · ${holder.name}` : ""}`}</option>;
                })}
              </select>
            </label>
            <input aria-label="Effektname" value={preset.name} ref={focusId === preset.id ? nameRef : undefined}
              onChange={(e) => update(preset.id, (x) => ({ ...x, name: e.target.value }))} />
            <button type="button" className="primary effect-add-step" title="Schritt hinzufügen"
              onClick={() => update(preset.id, (x) => ({ ...x, steps: [...x.steps, newStep("ai")] }))}>+</button>
            <button type="button" className="primary effect-delete"
              onClick={() => {
                const name = preset.name.trim() || "Unbenannter Effekt";
                p.confirm({
                  title: "Effekt löschen", message: `Effekt „${name}“ wirklich löschen?`, confirmLabel: "Löschen", danger: true,
                  onConfirm: () => {
                    p.presets.set(p.presets.get().filter((x) => x.id !== preset.id));
                    p.showStatus(`Effekt „${name}“ gelöscht`);
                  },
                });
              }}>Löschen</button>
          </header>
          {preset.steps.map((step) => (
            <div key={step.id} className="effect-step">
              <select aria-label="Schritttyp" value={step.type} onChange={(e) => updateStep(preset.id, step.id, () => newStep(e.target.value as StepType))}>
                {stepTypes.map(([k, t]) => <option key={k} value={k}>{t}</option>)}
              </select>
              <button type="button" className="primary effect-step-remove" title="Schritt löschen"
                onClick={() => update(preset.id, (x) => ({ ...x, steps: x.steps.filter((s) => s.id !== step.id) }))}>−</button>
              <StepOptions step={step} preset={preset} preview={preview} defaultModel={defaultModel}
                onChange={(next) => updateStep(preset.id, step.id, () => next)} storage={p.storage} />
            </div>
          ))}
          <label className="effect-option" title="Ausgeschaltet: Zwischenergebnisse nach erfolgreichem Abschluss endgültig löschen, auch lokal; sie landen nicht im Papierkorb.">
            <input type="checkbox" checked={preset.saveIntermediate} onChange={(e) => update(preset.id, (x) => ({ ...x, saveIntermediate: e.target.checked }))} />
            Zwischenergebnisse behalten (sonst endgültig löschen)
          </label>
        </section>
      ))}
      <button type="button" className="secondary effect-add"
        onClick={() => {
          const id = newId();
          p.presets.set([{ id, name: "Eigener Effekt", steps: [newStep("ai")], saveIntermediate: false }, ...list]);
          setFocusId(id);
        }}><PlusIcon /> Effekt hinzufügen</button>
    </div>
  );
}

interface PointerDrag {
  id: string;
  x: number;
  y: number;
  scroller: HTMLElement;
  frame: number;
}

/** The nearest ancestor that scrolls vertically, else the page. */
function scrollerOf(el: HTMLElement): HTMLElement {
  for (let n = el.parentElement; n; n = n.parentElement) {
    const o = getComputedStyle(n).overflowY;
    if (o === "auto" || o === "scroll") return n;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

function StepOptions(p: {
  step: EffectStep;
  preset: EffectPresetData;
  preview: { filename: string; width?: number | null; height?: number | null } | null;
  defaultModel: { model: string; models: string[] };
  storage: KeyValueStorage | null;
  onChange: (s: EffectStep) => void;
}) {
  const s = p.step;
  switch (s.type) {
    case "ai": {
      const size = stepInputSize(p.preset.steps, s.id, p.preview?.width ?? null, p.preview?.height ?? null);
      const choices = modelChoices(p.defaultModel.models, p.defaultModel.model);
      return (
        <div className="effect-ai-settings">
          <input aria-label="KI-Anweisung" placeholder="Anweisung" value={s.instruction} onChange={(e) => p.onChange({ ...s, instruction: e.target.value })} />
          <OutputControls options={normaliseOutput(s.output)} model={s.model ?? p.defaultModel.model} width={size?.width} height={size?.height}
            previewLabel={p.preview ? `Vorschau für ${p.preview.filename}` : null}
            onChange={(o) => p.onChange({ ...s, output: o })}
            modelControl={
              <label>
                Bildmodell
                <select aria-label="Bildmodell für diesen KI-Schritt" value={s.model ?? ""}
                  onChange={(e) => {
                    const { model: _old, ...rest } = s;
                    p.onChange(e.target.value === "" ? rest : { ...rest, model: e.target.value });
                  }}>
                  <option value="">{`API-Voreinstellung (${modelLabel(p.defaultModel.model)})`}</option>
                  {[...choices, ...(s.model && !choices.includes(s.model) ? [s.model] : [])].map((m) => <option key={m} value={m}>{modelLabel(m)}</option>)}
                </select>
              </label>
            } />
          <small>
            Bei der Ausführung zählt das Eingabebild dieses Schritts; vorherige Schritte können seine Größe ändern.
            <br />Jede Datei behält ihr eigenes Seitenverhältnis.
          </small>
        </div>
      );
    }
    case "sharpen":
      return (
        <select aria-label="Stärke der lokalen Bildschärfung" value={s.strength ?? "medium"} onChange={(e) => p.onChange({ ...s, strength: e.target.value as "medium" })}>
          <option value="light">Lokale Bildschärfung: leicht</option>
          <option value="medium">Lokale Bildschärfung: mittel</option>
          <option value="strong">Lokale Bildschärfung: stark</option>
        </select>
      );
    case "m4a":
      return <span>Audiospur als M4A; AAC/ALAC direkt kopieren, sonst AAC 256 kbit/s. Videovorschau als Cover übernehmen.</span>;
    case "mp4":
      return (
        <select aria-label="MP4-Qualität" value={s.quality} onChange={(e) => p.onChange({ ...s, quality: e.target.value as "standard" })}>
          <option value="high">Hohe Qualität</option>
          <option value="standard">Standard</option>
          <option value="small">Kleine Datei</option>
        </select>
      );
    case "topaz":
      return (
        <select aria-label="Topaz-Modell" value={s.model} onChange={(e) => p.onChange({ ...s, model: e.target.value })}>
          {["Wonder 2", "Wonder 3", "Wonder 3.5"].map((m) => <option key={m} value={m}>{m}</option>)}
        </select>
      );
    case "scale": {
      const field = s.mode === "height" ? "height" : "width";
      return (
        <>
          <select aria-label="Skaliermodus" value={s.mode} onChange={(e) => p.onChange({ ...s, mode: e.target.value as "fit" })}>
            <option value="original">Originalgröße</option>
            <option value="width">Breite</option>
            <option value="height">Höhe</option>
            <option value="fit">In Breite × Höhe einpassen</option>
          </select>
          {s.mode !== "original" && (
            <input type="number" min={100} step={10} aria-label={field === "height" ? "Höhe" : "Breite"} value={s[field]}
              onChange={(e) => {
                const n = Number(e.target.value);
                if (Number.isFinite(n)) p.onChange({ ...s, [field]: n });
              }} />
          )}
        </>
      );
    }
  }
}
