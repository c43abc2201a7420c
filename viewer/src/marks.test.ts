import { describe, expect, it } from 'vitest';
import { highlightRules } from './marks';
import { THEMES } from './epub/rules';

/** WCAG contrast ratio of two "#rrggbb" colours. */
function contrast(a: string, b: string): number {
  const luminance = (hex: string) => {
    const [r, g, bl] = [1, 3, 5].map((i) => {
      const v = parseInt(hex.slice(i, i + 2), 16) / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const rules = highlightRules().split('\n');
const value = (rule: string, prop: string) => new RegExp(`(?:^|[ {;])${prop}: (#[0-9a-f]{6})`, 'i').exec(rule)?.[1];
const backgrounds = Object.entries(THEMES).map(([name, t]) => [name, t.backgroundColor ?? '#ffffff'] as const);

describe('marks read in every theme', () => {
  const marks = rules.filter((r) => r.startsWith('::highlight('));
  it.each(marks)('%s gives its text 4.5:1 whatever the theme’s text colour', (rule) => {
    const tint = value(rule, 'background-color');
    const text = value(rule, 'color');
    expect(tint && text, 'the rule sets both colours').toBeTruthy();
    expect(contrast(tint!, text!)).toBeGreaterThanOrEqual(4.5);
  });

  it.each(backgrounds)('the focus ring in a book stands 3:1 out of the %s background', (_name, bg) => {
    const ring = rules.find((r) => r.startsWith(':focus-visible'));
    const colour = ring && /solid (#[0-9a-f]{6})/i.exec(ring)?.[1];
    expect(colour).toBeTruthy();
    expect(contrast(colour!, bg)).toBeGreaterThanOrEqual(3);
  });
});
