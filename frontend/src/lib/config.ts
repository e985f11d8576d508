// Build settings (see frontend/.env); defaults point at the local account stand-in.
export const SUPABASE_URL: string = import.meta.env.VITE_SUPABASE_URL || "http://127.0.0.1:54321";
export const SUPABASE_ANON_KEY: string = import.meta.env.VITE_SUPABASE_ANON_KEY || "talvo-local-anon-key";
