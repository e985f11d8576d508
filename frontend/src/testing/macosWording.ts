/**
 * Words and symbols that only make sense on a Mac: its settings places and permission names (in
 * English and Spanish) and its modifier-key symbols. The pages run on a Linux desktop and name
 * none of them.
 */
export const MACOS_ONLY_WORDING =
  /System Settings|System Preferences|Privacy & Security|Accessibility|Configuracion del Sistema|Preferencias del Sistema|Accesibilidad|macOS|\bMac\b|\bCmd\b|\bCommand\b|\bOption\b|[⌘⌥⌃⇧]/;
