// The cut editor's timeline as drawn: regions, the waveform (its detail when zoomed in), the
// playhead and the markers, in a fixed 1600 × 240 box stretched to the stage. Gestures go to the
// editor, which owns the state they change.
import { useMemo, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import type { Waveform } from "./mediaHelpers";
import { waveformPath, type Marker, type Region, type TimelineView } from "./timeline";

const W = 1600;
const H = 240;

/** The waveform of the finer pass over the visible stretch, when one has come. */
export interface WaveDetail {
  start: number;
  end: number;
  peaks: number[];
}

export interface TimelineGraphProps {
  svgRef: RefObject<SVGSVGElement>;
  video: boolean;
  waveform: Waveform;
  detail: WaveDetail | null;
  duration: number;
  view: TimelineView;
  /** Seconds the box shows at this zoom. */
  visible: number;
  regions: Region[];
  selected: string[];
  position: number;
  markers: Marker[];
  selectedMarker: string | null;
  timeText: (t: number) => string;
  onPressTimeline: (ev: ReactPointerEvent<SVGSVGElement>) => void;
  onPressMarker: (ev: ReactPointerEvent, m: Marker) => void;
  onMove: (ev: ReactPointerEvent) => void;
  onEnd: () => void;
}

export function TimelineGraph(p: TimelineGraphProps) {
  const { waveform, detail, duration, view, visible, video } = p;
  const x = (t: number) => ((t - view.offset) / visible) * W;
  const path = useMemo(() => {
    const useDetail = detail && detail.start <= view.offset && detail.end >= view.offset + visible - 1e-9;
    const src = useDetail ? { peaks: detail.peaks, start: detail.start, length: detail.end - detail.start } : { peaks: waveform.peaks, start: 0, length: duration };
    return waveformPath(src.peaks, { start: src.start, length: src.length }, { offset: view.offset, width: visible });
  }, [waveform, detail, view.offset, visible, duration]);

  return (
    <svg ref={p.svgRef} className="audio-waveform" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" tabIndex={0}
      aria-label={video
        ? "Timeline; Cursor ziehen, Marker eine halbe Sekunde halten und dann verschieben; Videobild folgt"
        : "Wellenform; Bereich anklicken, Marker eine halbe Sekunde halten und dann verschieben"}
      onPointerDown={p.onPressTimeline} onPointerMove={p.onMove} onPointerUp={p.onEnd} onPointerCancel={p.onEnd} onLostPointerCapture={p.onEnd}>
      <rect x={0} y={0} width={W} height={H} fill="#18212e" />
      {p.regions.map((r) => (
        <rect key={r.id} x={x(r.start)} y={0} width={Math.max(0, x(r.end) - x(r.start))} height={H}
          fill={p.selected.includes(r.id) ? "#245f7b" : r.index % 2 ? "#202e3d" : "#18212e"} />
      ))}
      <line x1={0} x2={W} y1={120} y2={120} stroke="#8cd4ed" strokeWidth={1} vectorEffect="non-scaling-stroke" />
      <path d={path} stroke="#8cd4ed" strokeWidth={1} vectorEffect="non-scaling-stroke" fill="none" />
      <g className="audio-playhead" style={video ? { cursor: "ew-resize" } : undefined}>
        {video && <title>Cursor ziehen · Videobild folgt</title>}
        {video && <rect x={x(p.position) - 8} y={0} width={16} height={H} fill="transparent" />}
        <line x1={x(p.position)} x2={x(p.position)} y1={0} y2={H} stroke="#ffffff" strokeWidth={2} vectorEffect="non-scaling-stroke" />
      </g>
      {p.markers.map((m, i) =>
        m.time < view.offset || m.time > view.offset + visible ? null : (
          <g key={m.id} className="audio-marker" style={{ cursor: "ew-resize" }} onPointerDown={(e) => p.onPressMarker(e, m)}>
            <title>Marker {i + 1}: {p.timeText(m.time)} · zum Verschieben 0,5 Sekunden halten</title>
            <rect x={Math.min(W - 28, Math.max(0, x(m.time) - 14))} y={0} width={28} height={H} fill="transparent" />
            <line x1={x(m.time)} x2={x(m.time)} y1={0} y2={H} stroke={m.id === p.selectedMarker ? "#ff0000" : "#ffff00"} strokeWidth={4}
              vectorEffect="non-scaling-stroke" />
          </g>
        ),
      )}
    </svg>
  );
}
