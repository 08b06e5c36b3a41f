// The tables of a shared index. See PostgresSchema.h.
#include "tools/indexstore/postgres/PostgresSchema.h"

namespace vesko::indexstore::postgres {

// Makes the text search configuration, the two text functions and the tables, in an order that
// matters: the generated column words calls vesko_tokens and the configuration, and facts refers
// to documents. Prepare also runs it over an existing index, so each statement tolerates what is
// already there, but a table that exists keeps its old columns. The coalesce in vesko_tokens keeps
// one null name from making the whole of words null. In vesko_tsquery, "foo-bar" as a prefix
// becomes foo <-> bar:*, and a word without letters or digits gives NULL.
const char* const kSchema = R"sql(
CREATE EXTENSION IF NOT EXISTS unaccent;
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_ts_config WHERE cfgname = 'vesko_text'
                 AND cfgnamespace = current_schema()::regnamespace) THEN
    CREATE TEXT SEARCH CONFIGURATION vesko_text (COPY = simple);
    ALTER TEXT SEARCH CONFIGURATION vesko_text ALTER MAPPING FOR
      asciiword, word, numword, asciihword, hword, numhword, hword_asciipart, hword_part, hword_numpart,
      email, url, host, url_path, file, sfloat, float, int, uint, version
      WITH unaccent, simple;
  END IF;
END $$;
CREATE OR REPLACE FUNCTION vesko_tokens(value text) RETURNS text
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN btrim(regexp_replace(coalesce(value, ''), '[^[:alnum:]]+', ' ', 'g'));
CREATE OR REPLACE FUNCTION vesko_tsquery(word text, prefix boolean) RETURNS tsquery
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN CASE WHEN vesko_tokens(word) = '' THEN NULL
    ELSE to_tsquery('vesko_text', replace(vesko_tokens(word), ' ', ' <-> ') || CASE WHEN prefix THEN ':*' ELSE '' END)
  END;
CREATE TABLE IF NOT EXISTS documents (
  id bigserial UNIQUE,
  path text COLLATE "C" PRIMARY KEY,
  device bigint NOT NULL,
  inode bigint NOT NULL,
  size bigint NOT NULL,
  modified_ns bigint NOT NULL,
  changed_ns bigint NOT NULL,
  sidecar_modified_ns bigint,
  sidecar_size bigint,
  importer text NOT NULL,
  content_type text NOT NULL,
  fs_name text,
  display_name text,
  text_content text,
  indexed_at bigint NOT NULL,
  host text NOT NULL,
  words tsvector GENERATED ALWAYS AS (
    to_tsvector('vesko_text', vesko_tokens(fs_name)) ||
    to_tsvector('vesko_text', vesko_tokens(display_name)) ||
    to_tsvector('vesko_text', vesko_tokens(text_content))) STORED
);
CREATE INDEX IF NOT EXISTS documents_words ON documents USING gin (words);
CREATE TABLE IF NOT EXISTS facts (
  doc bigint NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  name smallint NOT NULL,
  ord int NOT NULL,
  kind smallint NOT NULL,
  text text,
  num double precision,
  PRIMARY KEY (doc, name, ord)
);
CREATE INDEX IF NOT EXISTS facts_by_number ON facts (name, num, doc);
CREATE INDEX IF NOT EXISTS facts_by_text ON facts (name, text, doc);
CREATE TABLE IF NOT EXISTS meta (key text PRIMARY KEY, value text NOT NULL);
INSERT INTO meta (key, value) VALUES ('fact_names', 'place') ON CONFLICT (key) DO NOTHING;
)sql";

// Store skips a document whose stamp is unchanged, facts included, so without this the facts table
// would stay empty for unchanged files.
const char* const kFromVersion1 = R"sql(
UPDATE documents SET modified_ns = -1, changed_ns = -1;
)sql";

// Must run before kSchema, whose CREATE TABLE IF NOT EXISTS would otherwise keep the old table
// with its text names. Its indexes go with it, and Prepare's transaction restores everything if a
// later step fails.
const char* const kFactsNamedByText = R"sql(
DROP TABLE facts;
)sql";

}  // namespace vesko::indexstore::postgres
