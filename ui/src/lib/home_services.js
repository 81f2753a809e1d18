// The services the home pages offer: the price list's entries for this computer ("pc") and
// for device linkage ("linkage"), in the list's order, each with its key.
const HOME_BODIES = new Set(['pc', 'linkage']);

export function homeServices(pricing) {
  const services = pricing?.services;
  if (!services || typeof services !== 'object' || Array.isArray(services)) return [];
  return Object.entries(services)
    .filter(([, entry]) => entry && typeof entry === 'object' && HOME_BODIES.has(entry.body))
    .map(([key, entry]) => ({ ...entry, key }));
}

// The route of a service's detail page; the key comes from the cloud, so it is encoded.
export const servicePath = (key) => '/service/' + encodeURIComponent(key);
