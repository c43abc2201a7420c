// The reading place as the record bookmarks and the resume offer store, and back.

import { Locator, LocatorLocations } from '@readium/shared';
import { currentLocation } from '../epub/layout';
import { locationRecord, type LocationRecord } from './logic';
import { XHTML } from '../rows';

export function placeRecord(): LocationRecord | null {
  const loc = currentLocation();
  return loc ? locationRecord(loc as never, Date.now()) : null;
}

export function toLocator(r: LocationRecord): Locator {
  return new Locator({
    href: r.href,
    type: r.type || XHTML,
    locations: new LocatorLocations({
      progression: r.progression,
      ...(r.position !== undefined ? { position: r.position } : {}),
    }),
  });
}
