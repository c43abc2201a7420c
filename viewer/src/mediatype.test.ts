import { describe, expect, it } from 'vitest';
import { isHtmlType, isPdfType, isSvgType, isTypeOf, isXmlType, mediaType } from './mediatype';

describe('mediaType', () => {
  it.each([
    [' application/xhtml+xml', 'application/xhtml+xml'],
    ['Text/HTML; charset=utf-8', 'text/html'],
    ['\timage/SVG+xml \n', 'image/svg+xml'],
    ['', ''],
    [undefined, ''],
    [42, ''],
  ])('%j reads as %j', (type, essence) => {
    expect(mediaType(type)).toBe(essence);
  });

  it('decides every kind the same way for a loosely written type', () => {
    expect(isHtmlType(' APPLICATION/xhtml+xml ')).toBe(true);
    expect(isHtmlType('text/html;charset=utf-8')).toBe(true);
    expect(isHtmlType('text/htmlx')).toBe(false);
    expect(isXmlType(' Image/SVG+XML')).toBe(true);
    expect(isXmlType('text/html')).toBe(false);
    expect(isSvgType('IMAGE/svg+xml; x=1')).toBe(true);
    expect(isPdfType(' application/PDF')).toBe(true);
    expect(isTypeOf(' Audio/wav', 'audio')).toBe(true);
    expect(isTypeOf('audiobook/x', 'audio')).toBe(false);
  });
});
