// The profiles table as the hosted table API serves it to the pages: select with equality filters and
// a limit, single-row reads (PGRST116 when not exactly one row), and updates of the caller's own row.
import { RestError } from "./errors.js";
import { PROFILE_COLUMNS } from "./store.js";

const RESERVED_PARAMS = new Set(["select", "limit", "offset", "order", "columns", "apikey"]);
const TEXT_COLUMNS = new Set(["first_name", "last_name", "occupation"]);
const SINGLE_OBJECT = "application/vnd.pgrst.object+json";

export function createRestApi(store, auth) {
  function viewer(request) {
    const token = auth.bearerOf(request.headers);
    const who = auth.resolveBearer(token, request.headers.apikey);
    if (who.error === "expired") throw new RestError(401, "PGRST303", "JWT expired");
    if (who.error === "session_not_found") throw new RestError(401, "PGRST301", "JWT session has ended");
    if (who.error) throw new RestError(401, "PGRST301", "JWSError JWSInvalidSignature");
    return who.role === "authenticated" ? who.user.id : null;
  }

  function unknownColumn(column) {
    return new RestError(400, "42703", `column profiles.${column} does not exist`);
  }

  function parseSelect(params) {
    const text = params.get("select");
    if (text === null || text.trim() === "*") return PROFILE_COLUMNS;
    const columns = text.split(",").map((c) => c.trim());
    for (const c of columns) {
      if (c === "*") continue;
      if (!PROFILE_COLUMNS.includes(c)) throw unknownColumn(c);
    }
    return columns.includes("*") ? PROFILE_COLUMNS : columns;
  }

  function parseFilters(params) {
    const filters = [];
    for (const [key, raw] of params) {
      if (RESERVED_PARAMS.has(key)) continue;
      if (!PROFILE_COLUMNS.includes(key)) throw unknownColumn(key);
      const dot = raw.indexOf(".");
      const op = dot < 0 ? raw : raw.slice(0, dot);
      if (op !== "eq" || dot < 0) {
        throw new RestError(400, "PGRST100", `"failed to parse filter (${raw})" (line 1, column 1)`, `unexpected "${raw}" expecting operator (eq)`);
      }
      filters.push([key, raw.slice(dot + 1)]);
    }
    return filters;
  }

  /** A row count from the query (limit, offset): digits only, and small enough for the database's integers. */
  function parseCount(params, name) {
    const text = params.get(name);
    if (text === null) return undefined;
    if (!/^\d+$/.test(text)) {
      throw new RestError(400, "PGRST100", `"failed to parse ${name} (${text})" (line 1, column 1)`, `unexpected "${text}" expecting digit`);
    }
    const count = Number(text);
    if (!Number.isSafeInteger(count)) {
      throw new RestError(400, "PGRST100", `"failed to parse ${name} (${text})" (line 1, column 1)`, `${name} is out of range`);
    }
    return count;
  }

  function wantsSingle(request) {
    return String(request.headers.accept ?? "").includes(SINGLE_OBJECT);
  }

  function answerRows(request, rows, columns, status = 200) {
    const shaped = rows.map((row) => Object.fromEntries(columns.map((c) => [c, row[c]])));
    if (wantsSingle(request)) {
      if (shaped.length !== 1) {
        throw new RestError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${shaped.length} rows`);
      }
      return { status, body: shaped[0], headers: { "content-range": "0-0/*" } };
    }
    const range = shaped.length ? `0-${shaped.length - 1}/*` : "*/*";
    return { status, body: shaped, headers: { "content-range": range } };
  }

  function parseUpdate(body, viewerId) {
    if (body && typeof body === "object" && "__malformed" in body) {
      throw new RestError(400, "PGRST102", "Empty or invalid json");
    }
    if (!body || typeof body !== "object" || Array.isArray(body)) {
      throw new RestError(400, "PGRST102", "Empty or invalid json");
    }
    const values = {};
    for (const [column, value] of Object.entries(body)) {
      if (!PROFILE_COLUMNS.includes(column)) {
        throw new RestError(400, "PGRST204", `Could not find the '${column}' column of 'profiles' in the schema cache`);
      }
      if (column === "id") {
        if (value !== viewerId) throw new RestError(403, "42501", 'new row violates row-level security policy for table "profiles"');
        continue;
      }
      if (column === "onboarding_completed") {
        if (value !== null && typeof value !== "boolean") {
          throw new RestError(400, "22P02", `invalid input syntax for type boolean: "${String(value)}"`);
        }
        values[column] = value;
      } else if (column === "onboarding_completed_at") {
        if (value === null) values[column] = null;
        else {
          const time = typeof value === "string" ? Date.parse(value) : NaN;
          if (Number.isNaN(time)) {
            throw new RestError(400, "22007", `invalid input syntax for type timestamp with time zone: "${String(value)}"`);
          }
          values[column] = new Date(time).toISOString();
        }
      } else if (TEXT_COLUMNS.has(column)) {
        values[column] = value === null || typeof value === "string" ? value : typeof value === "object" ? JSON.stringify(value) : String(value);
      }
    }
    return values;
  }

  async function route(request) {
    const table = request.url.pathname.slice("/rest/v1/".length);
    if (table !== "profiles") {
      throw new RestError(404, "PGRST205", `Could not find the table 'public.${table}' in the schema cache`);
    }
    const viewerId = viewer(request);
    const params = request.url.searchParams;
    switch (request.method) {
      case "GET":
      case "HEAD": {
        const columns = parseSelect(params);
        parseCount(params, "offset"); // accepted for the client library's sake; one row is all a user sees
        const rows = store.selectProfiles(viewerId, parseFilters(params), parseCount(params, "limit"));
        return answerRows(request, rows, columns);
      }
      case "PATCH": {
        const filters = parseFilters(params);
        const columns = parseSelect(params);
        if (!viewerId) return { status: 204 };
        const values = parseUpdate(request.body, viewerId);
        const rows = store.updateProfiles(viewerId, filters, values);
        const prefer = String(request.headers.prefer ?? "");
        if (prefer.includes("return=representation")) return answerRows(request, rows, columns);
        return { status: 204, headers: { "content-range": rows.length ? `0-${rows.length - 1}/*` : "*/*" } };
      }
      case "POST":
      case "PUT":
        throw new RestError(403, "42501", 'new row violates row-level security policy for table "profiles"');
      case "DELETE":
        // No rule lets a user delete a row, so no row is visible to the deletion.
        return { status: 204 };
      default:
        throw new RestError(405, "PGRST117", `Unsupported HTTP method: ${request.method}`);
    }
  }

  return { route };
}
