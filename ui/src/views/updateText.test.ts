import { describe, expect, it } from 'vitest';
import { barWidth, byteText, packageSize, percentText, releaseDateText, speedText } from './updateText';

describe('update dialog texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
    [-1, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
  ])('byte text of %s is %s', (n, text) => {
    expect(byteText(n)).toBe(text);
  });

  it('speed text follows the same rule per second', () => {
    expect(speedText(0)).toBe('0 B/s');
    expect(speedText(800)).toBe('800 B/s');
    expect(speedText(2048)).toBe('2.0 KB/s');
    expect(speedText(3.25 * 1024 * 1024)).toBe('3.3 MB/s');
    expect(speedText(-5)).toBe('0 B/s');
  });

  it('rounds the percentage to one decimal and holds the bar to 0..100', () => {
    expect(percentText(42.25)).toBe('42.3%');
    expect(percentText(0)).toBe('0.0%');
    expect(percentText(100)).toBe('100.0%');
    expect(barWidth(150)).toBe('100%');
    expect(barWidth(-3)).toBe('0%');
    expect(barWidth(42.25)).toBe('42.25%');
  });

  it('sums the package size, counting a missing size as 0', () => {
    expect(packageSize(undefined)).toBeNull();
    expect(packageSize([])).toBeNull();
    expect(packageSize([{ size: 5 * 1024 ** 3 }])).toBe(5 * 1024 ** 3);
    expect(packageSize([{ size: 100 }, {}, { size: 24 }])).toBe(124);
  });

  it('writes the release date the zh-CN way', () => {
    expect(releaseDateText('2024-05-01T08:00:00')).toBe('2024/5/1');
    expect(releaseDateText(new Date(2024, 4, 1).getTime())).toBe('2024/5/1');
    expect(releaseDateText('soon')).toBe('soon');
  });
});
