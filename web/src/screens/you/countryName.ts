// The name of the country a pairing request comes from, in the interface language. The server
// sends a two-letter region code, or "unknown" when it couldn't tell; anything it can't name is
// null, and the screen says the country is unknown.

const REGION_CODE = /^[A-Za-z]{2}$/;

export function countryName(country: string, locale: string): string | null {
  if (!REGION_CODE.test(country)) return null;
  const code = country.toUpperCase();
  try {
    const name = new Intl.DisplayNames([locale], { type: "region" }).of(code);
    // A code the locale data doesn't know comes back as the code itself.
    return name !== undefined && name !== code ? name : null;
  } catch {
    return null;
  }
}
