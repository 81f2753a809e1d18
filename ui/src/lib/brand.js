// The stylesheet swaps its primary colours on the root element's data-brand.
export function applyBrand(accountType) {
  const brand = accountType === 'business' ? 'business' : 'home';
  document.documentElement.setAttribute('data-brand', brand);
  return brand;
}
