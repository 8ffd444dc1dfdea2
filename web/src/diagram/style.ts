// Colours and the small style words an arrangement gives boxes, read the
// way the engine's SVG reads them.

// Safe to put into an SVG attribute: trimmed, 1 to 32 bytes, none of
// " ' < > & and backslash.
export function isPaintableColour(text: string): boolean {
  const t = text.trim();
  const bytes = new TextEncoder().encode(t).length;
  return bytes >= 1 && bytes <= 32 && !/["'<>&\\]/.test(t);
}

export function parseHex(text: string): [number, number, number] | undefined {
  const t = text.trim();
  const m = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(t);
  if (!m) return undefined;
  const h = m[1]!;
  const pairs = h.length === 3 ? [...h].map((c) => c + c) : [h.slice(0, 2), h.slice(2, 4), h.slice(4, 6)];
  return pairs.map((p) => parseInt(p, 16)) as [number, number, number];
}

// `colour` mixed into `base` with weight t, each channel rounded half up.
export function blendHex(base: string, colour: string, t: number): string {
  const a = parseHex(base);
  const b = parseHex(colour);
  if (!a || !b) return base;
  const mix = a.map((v, i) => Math.min(255, Math.max(0, Math.floor(v * (1 - t) + b[i]! * t + 0.5))));
  return `#${mix.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

export const NODE_FILL = '#f7fafc';
export const NODE_STROKE = '#9fb1c4';
export const REQUIREMENT_STROKE = '#c89248';

// The bounded style words an arrangement may give an element; any other
// word draws as the default (soft corners, regular weight).
export interface ElementStyle {
  corners: string;
  weight: string;
  smoothing: string;
}
export const NO_STYLE: ElementStyle = { corners: '', weight: '', smoothing: '' };
export const NODE_STROKE_WIDTH = 1.4;

export function nodeCornerRadius(corners: string): number {
  if (corners === 'round') return 20;
  if (corners === 'sharp') return 0;
  return 12;
}
export function strokeWeightMultiplier(weight: string): number {
  if (weight === 'bold') return 1.8;
  if (weight === 'thin') return 0.7;
  return 1;
}
