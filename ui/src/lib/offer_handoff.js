// The incoming-transfer dialog hands an accepted offer to the transfer page through session
// storage (the page is opened by changing the address, so nothing else carries it over).
export const INCOMING_TRANSFER_KEY = 'incoming-transfer';

// Never throws: the transfer page then simply shows no pre-filled offer.
export function handOffer(offer) {
  try {
    sessionStorage.setItem(INCOMING_TRANSFER_KEY, JSON.stringify(offer));
  } catch {
    // storage refused (full or disabled)
  }
}

// The offer handed over, or null. Only reads: a render can be thrown away before it is shown
// (a sibling still loading, an interrupted navigation) and the page then renders afresh, which
// must find the offer again. The page removes it once it is on screen (dropHandedOffer).
export function readHandedOffer() {
  try {
    const text = sessionStorage.getItem(INCOMING_TRANSFER_KEY);
    if (text === null) return null;
    const offer = JSON.parse(text);
    return offer && typeof offer === 'object' ? offer : null;
  } catch {
    return null;
  }
}

export function dropHandedOffer() {
  try {
    sessionStorage.removeItem(INCOMING_TRANSFER_KEY);
  } catch {
    // nothing was handed over then
  }
}
