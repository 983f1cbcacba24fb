-- Velmora library, schema version 24.
-- The program sets PRAGMA user_version after running this script.

CREATE TABLE notebooks (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  stack_id TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE notes (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  notebook_id TEXT NOT NULL REFERENCES notebooks(id),
  title TEXT NOT NULL DEFAULT '',
  snippet TEXT NOT NULL DEFAULT '',
  document_schema_version INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  source_url TEXT,
  source_type TEXT,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  revision INTEGER NOT NULL DEFAULT 1,
  cover_resource_id TEXT,
  outside_version INTEGER NOT NULL DEFAULT 0,
  outside_pending INTEGER NOT NULL DEFAULT 0 CHECK (outside_pending IN (0, 1)),
  outside_base TEXT CHECK (outside_base IS NULL OR json_valid(outside_base)),
  body_kind TEXT NOT NULL DEFAULT 'text' CHECK (body_kind IN ('text', 'paper')),
  location TEXT CHECK (location IS NULL OR json_valid(location))
) STRICT;

CREATE TABLE note_documents (
  note_id TEXT PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE,
  document_json TEXT NOT NULL CHECK (json_valid(document_json)),
  updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE resources (
  id TEXT PRIMARY KEY,
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64 AND sha256 NOT GLOB '*[^0-9a-f]*'),
  filename TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  type_identifier TEXT,
  byte_size INTEGER NOT NULL CHECK (byte_size >= 0),
  kind TEXT NOT NULL CHECK (kind IN ('image', 'pdf', 'file')),
  pixel_width INTEGER,
  pixel_height INTEGER,
  page_count INTEGER,
  processing_status TEXT NOT NULL DEFAULT 'ready',
  sync_state TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL,
  orphaned_at TEXT,
  role TEXT
) STRICT;

CREATE TABLE note_resources (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  resource_id TEXT NOT NULL,
  PRIMARY KEY (note_id, resource_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE stacks (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE tags (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  name_key TEXT NOT NULL UNIQUE,
  parent_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  color TEXT CHECK (color IS NULL OR color GLOB '#[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]')
) STRICT;

CREATE TABLE note_tags (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY (note_id, tag_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE shortcuts (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL CHECK (entity_type IN ('note', 'notebook', 'stack', 'tag', 'saved_search')),
  entity_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (entity_type, entity_id)
) STRICT;

CREATE TABLE saved_searches (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  query TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;

CREATE TABLE note_links (
  source_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  target_id TEXT NOT NULL,
  anchor_id TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (source_id, target_id, anchor_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE search_index_pending (
  id INTEGER PRIMARY KEY CHECK (id = 1)
) STRICT;

CREATE TABLE tasks (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL DEFAULT 'local',
  note_id TEXT NOT NULL,
  block_id TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  details_json TEXT CHECK (details_json IS NULL OR json_valid(details_json)),
  details_text TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'waiting', 'completed', 'canceled')),
  due_kind TEXT CHECK (due_kind IN ('date', 'instant')),
  due_date TEXT,
  due_at TEXT,
  due_zone TEXT,
  flagged INTEGER NOT NULL DEFAULT 0,
  waiting_on TEXT,
  next_check_kind TEXT CHECK (next_check_kind IN ('date', 'instant')),
  next_check_date TEXT,
  next_check_at TEXT,
  next_check_zone TEXT,
  follow_up_of TEXT,
  series_id TEXT,
  occurrence_key TEXT,
  completed_at TEXT,
  deleted_at TEXT,
  deleted_with TEXT CHECK (deleted_with IN ('block', 'note', 'user', 'converted')),
  note_position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1,
  generated_from TEXT,
  priority TEXT CHECK (priority IN ('low', 'medium', 'high')),
  assignee TEXT,
  CHECK ((due_kind IS NULL AND due_date IS NULL AND due_at IS NULL AND due_zone IS NULL)
    OR (due_kind = 'date' AND due_date IS NOT NULL AND due_at IS NULL AND due_zone IS NOT NULL)
    OR (due_kind = 'instant' AND due_at IS NOT NULL AND due_date IS NULL AND due_zone IS NOT NULL)),
  CHECK ((deleted_at IS NULL) = (deleted_with IS NULL))
) STRICT;

CREATE TABLE task_blocks (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  block_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (note_id, block_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE task_activity (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  action TEXT NOT NULL,
  at TEXT NOT NULL,
  operation_id TEXT,
  fields TEXT CHECK (fields IS NULL OR json_valid(fields))
) STRICT;

CREATE TABLE operations (
  id TEXT PRIMARY KEY,
  actor TEXT NOT NULL DEFAULT 'local',
  entity TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  command TEXT NOT NULL,
  expected_revision INTEGER,
  payload TEXT NOT NULL CHECK (json_valid(payload)),
  state TEXT NOT NULL CHECK (state IN ('pending', 'applied')),
  created_at TEXT NOT NULL,
  applied_at TEXT,
  sync_state TEXT NOT NULL DEFAULT 'local',
  command_hash TEXT
) STRICT;

CREATE TABLE app_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT, WITHOUT ROWID;

CREATE TABLE task_series (
  id TEXT PRIMARY KEY,
  rule TEXT NOT NULL CHECK (json_valid(rule)),
  anchor_kind TEXT NOT NULL CHECK (anchor_kind IN ('date', 'instant')),
  anchor_date TEXT,
  anchor_at TEXT,
  anchor_zone TEXT NOT NULL,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1,
  CHECK ((anchor_kind = 'date' AND anchor_date IS NOT NULL AND anchor_at IS NULL)
    OR (anchor_kind = 'instant' AND anchor_at IS NOT NULL AND anchor_date IS NULL))
) STRICT;

CREATE TABLE reminders (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('absolute', 'due_offset', 'next_check')),
  absolute_at TEXT,
  offset_minutes INTEGER,
  date_only_hour INTEGER NOT NULL DEFAULT 9 CHECK (date_only_hour BETWEEN 0 AND 23),
  date_only_minute INTEGER NOT NULL DEFAULT 0 CHECK (date_only_minute BETWEEN 0 AND 59),
  snoozed_until TEXT,
  generation INTEGER NOT NULL DEFAULT 1,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  CHECK ((kind = 'absolute') = (absolute_at IS NOT NULL)),
  CHECK ((kind = 'due_offset') = (offset_minutes IS NOT NULL))
) STRICT;

CREATE TABLE reminder_deliveries (
  reminder_id TEXT NOT NULL,
  generation INTEGER NOT NULL,
  channel TEXT NOT NULL DEFAULT 'local',
  fire_at TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('scheduled', 'delivered', 'missed', 'canceled')),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (reminder_id, generation, channel)
) STRICT, WITHOUT ROWID;

CREATE TABLE calendar_connections (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL CHECK (provider IN ('google', 'microsoft', 'eventKit')),
  account TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'connected' CHECK (status IN ('connected', 'needsReconnect', 'failing')),
  last_success TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL
) STRICT;

CREATE TABLE calendars (
  connection_id TEXT NOT NULL REFERENCES calendar_connections(id) ON DELETE CASCADE,
  calendar_id TEXT NOT NULL,
  name TEXT NOT NULL,
  color TEXT,
  selected INTEGER NOT NULL DEFAULT 1,
  cursor TEXT,
  cursor_window_end TEXT,
  PRIMARY KEY (connection_id, calendar_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE calendar_events (
  key TEXT PRIMARY KEY,
  connection_id TEXT NOT NULL,
  calendar_id TEXT NOT NULL,
  provider_event_id TEXT NOT NULL,
  series_id TEXT,
  original_start TEXT,
  title TEXT NOT NULL DEFAULT '',
  all_day INTEGER NOT NULL,
  start_at TEXT,
  end_at TEXT,
  start_date TEXT,
  end_date TEXT,
  time_zone TEXT,
  status TEXT NOT NULL DEFAULT 'confirmed',
  location TEXT,
  conference_url TEXT,
  organizer TEXT,
  attendees TEXT CHECK (attendees IS NULL OR json_valid(attendees)),
  details TEXT,
  revision TEXT,
  fetched_at TEXT NOT NULL,
  removed_at TEXT,
  sort_start TEXT NOT NULL,
  CHECK ((all_day = 1 AND start_date IS NOT NULL AND end_date IS NOT NULL)
    OR (all_day = 0 AND start_at IS NOT NULL AND end_at IS NOT NULL))
) STRICT;

CREATE TABLE calendar_blocks (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  link_id TEXT NOT NULL,
  PRIMARY KEY (note_id, link_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE revision_resources (
  revision_id TEXT NOT NULL REFERENCES note_revisions(id) ON DELETE CASCADE,
  resource_id TEXT NOT NULL,
  PRIMARY KEY (revision_id, resource_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('extract_text', 'thumbnail')),
  subject TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued' CHECK (state IN ('queued', 'running', 'done', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0,
  not_before TEXT NOT NULL,
  last_error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (kind, subject)
) STRICT;

CREATE TABLE resource_text (
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  source TEXT NOT NULL CHECK (source IN ('ocr', 'pdf', 'document', 'text', 'none')),
  text TEXT NOT NULL,
  version INTEGER NOT NULL,
  extracted_at TEXT NOT NULL
) STRICT;

-- A file's text is indexed in pieces, each in a short write of its own, so that storing or
-- replacing a long text never holds the write lock for long. A piece names a stretch of a text
-- (in characters) and the generation of that text; search reads only the pieces of the generation
-- resource_text_index.indexed names, so a text being cut anew stays findable by its earlier pieces until
-- its new ones are all in. Pieces no text reads any more are taken out later, piece by piece.
-- A text's generations are kept in a row of their own: SQLite writes a whole row again when any
-- of its columns changes, and a text may be millions of characters.
CREATE TABLE resource_text_index (
  text_id INTEGER PRIMARY KEY,
  generation INTEGER NOT NULL,
  indexed INTEGER
) STRICT;

CREATE TABLE resource_text_pieces (
  id INTEGER PRIMARY KEY,
  text_id INTEGER NOT NULL,
  generation INTEGER NOT NULL,
  start INTEGER NOT NULL,
  length INTEGER NOT NULL
) STRICT;

-- Earlier texts whose pieces are still in the index: taking a piece out needs its words again.
CREATE TABLE resource_text_retired (
  text_id INTEGER NOT NULL,
  generation INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (text_id, generation)
) STRICT;

CREATE VIEW resource_text_piece_texts AS
  SELECT p.id AS id, substr(coalesce(
      (SELECT r.text FROM resource_text_retired r WHERE r.text_id = p.text_id AND r.generation = p.generation),
      (SELECT t.text FROM resource_text t JOIN resource_text_index x ON x.text_id = t.id
        WHERE t.id = p.text_id AND x.generation = p.generation), ''),
    p.start + 1, p.length) AS text
  FROM resource_text_pieces p;

CREATE VIRTUAL TABLE resource_fts USING fts5(
  text,
  content='resource_text_piece_texts',
  content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
);

-- Merging inside every write would make some of the pieces' writes long: the job thread merges
-- in bounded steps of its own instead.
INSERT INTO resource_fts (resource_fts, rank) VALUES ('automerge', 0);

CREATE TABLE local_events (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL DEFAULT 'local',
  title TEXT NOT NULL CHECK (length(title) > 0),
  all_day INTEGER NOT NULL CHECK (all_day IN (0, 1)),
  start_at TEXT,
  end_at TEXT,
  start_date TEXT,
  end_date TEXT,
  time_zone TEXT,
  location TEXT,
  details TEXT,
  sort_start TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  CHECK ((all_day = 1 AND start_date IS NOT NULL AND end_date > start_date AND start_at IS NULL AND end_at IS NULL AND time_zone IS NULL)
    OR (all_day = 0 AND start_at IS NOT NULL AND end_at > start_at AND time_zone IS NOT NULL AND start_date IS NULL AND end_date IS NULL))
) STRICT;

CREATE TABLE "calendar_links" (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL,
  external_key TEXT,
  local_event_id TEXT REFERENCES local_events(id),
  event_key TEXT GENERATED ALWAYS AS (coalesce(external_key, 'local/velmora/' || local_event_id)) VIRTUAL,
  created_at TEXT NOT NULL,
  deleted_at TEXT,
  creation_key TEXT UNIQUE,
  CHECK ((external_key IS NULL) <> (local_event_id IS NULL))
) STRICT;

CREATE TABLE sync_changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  UNIQUE (kind, item_id)
) STRICT;

CREATE TABLE sync_items (
  target TEXT NOT NULL,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  hash TEXT NOT NULL,
  remote_revision TEXT,
  synced_at TEXT NOT NULL,
  PRIMARY KEY (target, kind, item_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE sync_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT, WITHOUT ROWID;

CREATE TABLE sync_conflicts (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  payload TEXT CHECK (payload IS NULL OR json_valid(payload)),
  device TEXT,
  detected_at TEXT NOT NULL,
  resolved_at TEXT
) STRICT;

CREATE TABLE "note_revisions" (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  title TEXT NOT NULL,
  document_schema_version INTEGER NOT NULL,
  document_json TEXT NOT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('session', 'periodic', 'large_paste', 'destructive_change', 'manual', 'restore', 'before_restore', 'import', 'sync', 'conflict')),
  content_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  word_count INTEGER NOT NULL DEFAULT 0,
  UNIQUE (note_id, number)
) STRICT;

CREATE TABLE note_topics (
  note_id TEXT PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL,
  terms TEXT NOT NULL,
  model TEXT NOT NULL,
  checked_at TEXT NOT NULL,
  note_revision INTEGER NOT NULL DEFAULT -1
) STRICT, WITHOUT ROWID;

CREATE VIRTUAL TABLE note_topics_fts USING fts5(
  terms,
  tokenize='unicode61 remove_diacritics 2'
);

CREATE TABLE ai_excluded_notebooks (
  notebook_id TEXT PRIMARY KEY REFERENCES notebooks(id) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;

CREATE TABLE signatures (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  resource_id TEXT NOT NULL,
  width INTEGER NOT NULL CHECK (width > 0),
  height INTEGER NOT NULL CHECK (height > 0),
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
) STRICT;

CREATE TABLE sync_bases (
  target TEXT NOT NULL,
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  hash TEXT NOT NULL,
  payload TEXT NOT NULL CHECK (json_valid(payload)),
  PRIMARY KEY (target, kind, item_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE paper_journal (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  op_json TEXT NOT NULL CHECK (json_valid(op_json)),
  created_at TEXT NOT NULL,
  PRIMARY KEY (note_id, seq)
) STRICT, WITHOUT ROWID;

CREATE VIRTUAL TABLE notes_fts USING fts5(
  title, headings, tags, files, body, tasks,
  tokenize='unicode61 remove_diacritics 2'
);

CREATE UNIQUE INDEX notebooks_single_default ON notebooks(is_default) WHERE is_default = 1;
CREATE INDEX notes_live ON notes(is_pinned DESC, updated_at DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX notes_nb_live ON notes(notebook_id, is_pinned DESC, updated_at DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX notes_trash ON notes(deleted_at DESC) WHERE deleted_at IS NOT NULL;
-- The id beside the bytes: every copy of a picture is told apart by its bytes' index alone.
CREATE INDEX resources_sha256 ON resources(sha256, id);
-- Ids are UUIDs that other devices and archives may spell in upper case, and the same id in
-- another case is still taken: the check finds it without reading every file's row.
CREATE INDEX resources_id_key ON resources(lower(id));
-- Saved signatures' files among the copies of their bytes.
CREATE INDEX resources_role_sha256 ON resources(sha256) WHERE role IS NOT NULL;
CREATE INDEX resources_orphaned ON resources(orphaned_at) WHERE orphaned_at IS NOT NULL;
CREATE INDEX note_resources_resource ON note_resources(resource_id);
CREATE INDEX notebooks_stack ON notebooks(stack_id) WHERE stack_id IS NOT NULL;
CREATE INDEX tags_parent ON tags(parent_id) WHERE parent_id IS NOT NULL;
CREATE INDEX note_tags_tag ON note_tags(tag_id);
CREATE INDEX note_links_target ON note_links(target_id);
CREATE INDEX tasks_owner_status_due ON tasks(owner_id, status, due_date, due_at) WHERE deleted_at IS NULL;
CREATE INDEX tasks_note ON tasks(note_id);
CREATE INDEX tasks_follow_up ON tasks(follow_up_of) WHERE follow_up_of IS NOT NULL;
CREATE UNIQUE INDEX tasks_series_occurrence ON tasks(series_id, occurrence_key) WHERE series_id IS NOT NULL;
CREATE INDEX tasks_next_check ON tasks(next_check_at) WHERE next_check_at IS NOT NULL;
CREATE INDEX task_blocks_task ON task_blocks(task_id);
CREATE INDEX task_activity_task ON task_activity(task_id, at);
CREATE INDEX operations_pending ON operations(created_at) WHERE state = 'pending';
CREATE INDEX operations_entity ON operations(entity_id);
CREATE INDEX tasks_generated_from ON tasks(generated_from) WHERE generated_from IS NOT NULL;
CREATE INDEX reminders_task ON reminders(task_id);
CREATE INDEX reminder_deliveries_state ON reminder_deliveries(state, fire_at);
CREATE INDEX calendar_events_calendar ON calendar_events(connection_id, calendar_id);
CREATE INDEX calendar_events_start ON calendar_events(sort_start);
CREATE INDEX calendar_blocks_link ON calendar_blocks(link_id);
CREATE INDEX revision_resources_resource ON revision_resources(resource_id);
CREATE INDEX jobs_queued ON jobs(not_before, id) WHERE state = 'queued';
CREATE INDEX jobs_claim ON jobs(created_at DESC, kind = 'extract_text', id DESC) WHERE state = 'queued';
CREATE INDEX local_events_start ON local_events(sort_start) WHERE deleted_at IS NULL;
-- How long each event lasts in days (unreadable times count as endless), so that the agenda
-- finds the few long events apart and bounds its range scan by the length of the others.
CREATE INDEX calendar_events_span ON calendar_events(coalesce(CASE all_day WHEN 1 THEN julianday(max(end_date, date(start_date, '+1 day'))) - julianday(start_date) ELSE julianday(max(end_at, start_at)) - julianday(start_at) END, 1e9));
CREATE INDEX local_events_span ON local_events(coalesce(CASE all_day WHEN 1 THEN julianday(max(end_date, date(start_date, '+1 day'))) - julianday(start_date) ELSE julianday(max(end_at, start_at)) - julianday(start_at) END, 1e9)) WHERE deleted_at IS NULL;
CREATE INDEX calendar_links_event ON "calendar_links"(event_key);
CREATE INDEX calendar_links_local ON "calendar_links"(local_event_id) WHERE local_event_id IS NOT NULL;
CREATE INDEX sync_conflicts_item ON sync_conflicts(kind, item_id) WHERE resolved_at IS NULL;
CREATE INDEX note_revisions_note ON "note_revisions"(note_id, content_at);
CREATE INDEX signatures_resource ON signatures(resource_id);

CREATE INDEX resource_text_pieces_text ON resource_text_pieces(text_id, generation, start);
CREATE INDEX resource_text_unindexed ON resource_text_index(text_id) WHERE indexed IS NOT generation;

-- A text of one piece is indexed at once, in the write that stores it; a longer one waits for the
-- job thread (indexFileTexts). Generations only grow, also for a row id used again. A long text's
-- length is counted once: it is read character by character. No statement here names a conflict
-- rule: the statement that fires a trigger imposes its own on them.
CREATE TRIGGER resource_text_ai AFTER INSERT ON resource_text BEGIN
  DELETE FROM resource_text_index WHERE text_id = new.id;
  INSERT INTO resource_text_index (text_id, generation, indexed) VALUES (new.id, 1 + max(
      coalesce((SELECT max(generation) FROM resource_text_pieces WHERE text_id = new.id), 0),
      coalesce((SELECT max(generation) FROM resource_text_retired WHERE text_id = new.id), 0)), NULL);
  UPDATE resource_text_index SET indexed = generation WHERE text_id = new.id AND length(new.text) <= 16384;
  INSERT INTO resource_text_pieces (text_id, generation, start, length)
    SELECT text_id, generation, 0, length(new.text) FROM resource_text_index
    WHERE text_id = new.id AND indexed = generation AND new.text != '';
  INSERT INTO resource_fts (rowid, text)
    SELECT p.id, new.text FROM resource_text_index x JOIN resource_text_pieces p ON p.text_id = x.text_id
    AND p.generation = x.generation WHERE x.text_id = new.id AND x.indexed = x.generation;
END;

-- The text it replaces keeps whatever pieces it has (findable while they are the ones search
-- reads) until the job thread takes them out.
CREATE TRIGGER resource_text_au AFTER UPDATE OF text ON resource_text WHEN old.text IS NOT new.text BEGIN
  INSERT INTO resource_text_index (text_id, generation, indexed)
    SELECT new.id, 0, NULL WHERE NOT EXISTS (SELECT 1 FROM resource_text_index WHERE text_id = new.id);
  INSERT INTO resource_text_retired (text_id, generation, text)
    SELECT old.id, x.generation, old.text FROM resource_text_index x WHERE x.text_id = old.id
    AND EXISTS (SELECT 1 FROM resource_text_pieces WHERE text_id = old.id AND generation = x.generation)
    AND NOT EXISTS (SELECT 1 FROM resource_text_retired WHERE text_id = old.id AND generation = x.generation);
  UPDATE resource_text_index SET generation = 1 + max(generation,
      coalesce((SELECT max(generation) FROM resource_text_pieces WHERE text_id = new.id), 0),
      coalesce((SELECT max(generation) FROM resource_text_retired WHERE text_id = new.id), 0))
    WHERE text_id = new.id;
  UPDATE resource_text_index SET indexed = generation WHERE text_id = new.id AND length(new.text) <= 16384;
  INSERT INTO resource_text_pieces (text_id, generation, start, length)
    SELECT text_id, generation, 0, length(new.text) FROM resource_text_index
    WHERE text_id = new.id AND indexed = generation AND new.text != '';
  INSERT INTO resource_fts (rowid, text)
    SELECT p.id, new.text FROM resource_text_index x JOIN resource_text_pieces p ON p.text_id = x.text_id
    AND p.generation = x.generation WHERE x.text_id = new.id AND x.indexed = x.generation;
END;

CREATE TRIGGER resource_text_ad AFTER DELETE ON resource_text BEGIN
  INSERT INTO resource_text_retired (text_id, generation, text)
    SELECT old.id, x.generation, old.text FROM resource_text_index x WHERE x.text_id = old.id
    AND EXISTS (SELECT 1 FROM resource_text_pieces WHERE text_id = old.id AND generation = x.generation)
    AND NOT EXISTS (SELECT 1 FROM resource_text_retired WHERE text_id = old.id AND generation = x.generation);
  DELETE FROM resource_text_index WHERE text_id = old.id;
END;

CREATE TRIGGER calendar_links_external_insert BEFORE INSERT ON "calendar_links"
WHEN NEW.external_key LIKE 'local/velmora/%' BEGIN
  SELECT RAISE(ABORT, 'external_key names a local event');
END;

CREATE TRIGGER calendar_links_external_update BEFORE UPDATE OF external_key ON "calendar_links"
WHEN NEW.external_key LIKE 'local/velmora/%' BEGIN
  SELECT RAISE(ABORT, 'external_key names a local event');
END;

CREATE TRIGGER sync_stacks_insert AFTER INSERT ON stacks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'stack' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('stack', NEW.id);
END;

CREATE TRIGGER sync_stacks_update AFTER UPDATE ON stacks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'stack' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('stack', NEW.id);
END;

CREATE TRIGGER sync_stacks_delete AFTER DELETE ON stacks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'stack' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('stack', OLD.id);
END;

CREATE TRIGGER sync_notebooks_insert AFTER INSERT ON notebooks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'notebook' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('notebook', NEW.id);
END;

CREATE TRIGGER sync_notebooks_update AFTER UPDATE ON notebooks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'notebook' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('notebook', NEW.id);
END;

CREATE TRIGGER sync_notebooks_delete AFTER DELETE ON notebooks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'notebook' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('notebook', OLD.id);
END;

CREATE TRIGGER sync_tags_insert AFTER INSERT ON tags FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'tag' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('tag', NEW.id);
END;

CREATE TRIGGER sync_tags_update AFTER UPDATE ON tags FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'tag' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('tag', NEW.id);
END;

CREATE TRIGGER sync_tags_delete AFTER DELETE ON tags FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'tag' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('tag', OLD.id);
END;

CREATE TRIGGER sync_resources_insert AFTER INSERT ON resources FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'resource' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('resource', NEW.id);
END;

CREATE TRIGGER sync_resources_update AFTER UPDATE ON resources FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'resource' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('resource', NEW.id);
END;

CREATE TRIGGER sync_resources_delete AFTER DELETE ON resources FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'resource' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('resource', OLD.id);
END;

CREATE TRIGGER sync_task_series_insert AFTER INSERT ON task_series FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'series' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('series', NEW.id);
END;

CREATE TRIGGER sync_task_series_update AFTER UPDATE ON task_series FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'series' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('series', NEW.id);
END;

CREATE TRIGGER sync_task_series_delete AFTER DELETE ON task_series FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'series' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('series', OLD.id);
END;

CREATE TRIGGER sync_tasks_insert AFTER INSERT ON tasks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'task' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('task', NEW.id);
END;

CREATE TRIGGER sync_tasks_update AFTER UPDATE ON tasks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'task' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('task', NEW.id);
END;

CREATE TRIGGER sync_tasks_delete AFTER DELETE ON tasks FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'task' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('task', OLD.id);
END;

CREATE TRIGGER sync_reminders_insert AFTER INSERT ON reminders FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'reminder' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('reminder', NEW.id);
END;

CREATE TRIGGER sync_reminders_update AFTER UPDATE ON reminders FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'reminder' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('reminder', NEW.id);
END;

CREATE TRIGGER sync_reminders_delete AFTER DELETE ON reminders FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'reminder' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('reminder', OLD.id);
END;

CREATE TRIGGER sync_local_events_insert AFTER INSERT ON local_events FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'localEvent' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('localEvent', NEW.id);
END;

CREATE TRIGGER sync_local_events_update AFTER UPDATE ON local_events FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'localEvent' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('localEvent', NEW.id);
END;

CREATE TRIGGER sync_local_events_delete AFTER DELETE ON local_events FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'localEvent' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('localEvent', OLD.id);
END;

CREATE TRIGGER sync_notes_insert AFTER INSERT ON notes FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'note' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('note', NEW.id);
END;

CREATE TRIGGER sync_notes_update AFTER UPDATE ON notes FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'note' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('note', NEW.id);
END;

CREATE TRIGGER sync_notes_delete AFTER DELETE ON notes FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'note' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('note', OLD.id);
END;

CREATE TRIGGER sync_note_documents_insert AFTER INSERT ON note_documents FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'note' AND item_id = NEW.note_id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('note', NEW.note_id);
END;

CREATE TRIGGER sync_note_documents_update AFTER UPDATE ON note_documents FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'note' AND item_id = NEW.note_id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('note', NEW.note_id);
END;

CREATE TRIGGER sync_note_tags_insert AFTER INSERT ON note_tags FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'note' AND item_id = NEW.note_id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('note', NEW.note_id);
END;

CREATE TRIGGER sync_note_tags_delete AFTER DELETE ON note_tags FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'note' AND item_id = OLD.note_id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('note', OLD.note_id);
END;

CREATE TRIGGER sync_calendar_links_insert AFTER INSERT ON "calendar_links" FOR EACH ROW
WHEN NEW.local_event_id IS NOT NULL BEGIN
  DELETE FROM sync_changes WHERE kind = 'eventLink' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('eventLink', NEW.id);
END;

CREATE TRIGGER sync_calendar_links_update AFTER UPDATE ON "calendar_links" FOR EACH ROW
WHEN NEW.local_event_id IS NOT NULL BEGIN
  DELETE FROM sync_changes WHERE kind = 'eventLink' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('eventLink', NEW.id);
END;

CREATE TRIGGER note_topics_note_deleted AFTER DELETE ON notes BEGIN
  DELETE FROM note_topics_fts WHERE rowid = OLD.seq;
END;

CREATE TRIGGER note_topics_kept_out AFTER UPDATE OF notebook_id ON notes
WHEN NEW.notebook_id IN (SELECT notebook_id FROM ai_excluded_notebooks) BEGIN
  DELETE FROM note_topics_fts WHERE rowid = NEW.seq;
  DELETE FROM note_topics WHERE note_id = NEW.id;
END;

CREATE TRIGGER sync_signatures_insert AFTER INSERT ON signatures FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'signature' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('signature', NEW.id);
END;

CREATE TRIGGER sync_signatures_update AFTER UPDATE ON signatures FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'signature' AND item_id = NEW.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('signature', NEW.id);
END;

CREATE TRIGGER sync_signatures_delete AFTER DELETE ON signatures FOR EACH ROW BEGIN
  DELETE FROM sync_changes WHERE kind = 'signature' AND item_id = OLD.id;
  INSERT INTO sync_changes (kind, item_id) VALUES ('signature', OLD.id);
END;

-- Notes whose stored document, or whose task or calendar block rows, changed other than through
-- the program's own document writes (which keep those rows in step and clear the mark in the same
-- transaction). The repairs at open read only these notes.
CREATE TABLE block_checks (
  note_id TEXT NOT NULL,
  blocks TEXT NOT NULL CHECK (blocks IN ('task', 'calendar')),
  PRIMARY KEY (note_id, blocks)
) STRICT, WITHOUT ROWID;

CREATE INDEX reminder_deliveries_fire ON reminder_deliveries(fire_at);

CREATE TRIGGER block_checks_document_insert AFTER INSERT ON note_documents FOR EACH ROW BEGIN
  INSERT OR IGNORE INTO block_checks (note_id, blocks) VALUES (NEW.note_id, 'task'), (NEW.note_id, 'calendar');
END;

CREATE TRIGGER block_checks_document_update AFTER UPDATE OF document_json ON note_documents FOR EACH ROW BEGIN
  INSERT OR IGNORE INTO block_checks (note_id, blocks) VALUES (NEW.note_id, 'task'), (NEW.note_id, 'calendar');
END;

CREATE TRIGGER block_checks_task_blocks_delete AFTER DELETE ON task_blocks FOR EACH ROW
WHEN EXISTS (SELECT 1 FROM notes WHERE id = OLD.note_id) BEGIN
  INSERT OR IGNORE INTO block_checks (note_id, blocks) VALUES (OLD.note_id, 'task');
END;

CREATE TRIGGER block_checks_task_blocks_update AFTER UPDATE ON task_blocks FOR EACH ROW
WHEN EXISTS (SELECT 1 FROM notes WHERE id = OLD.note_id) BEGIN
  INSERT OR IGNORE INTO block_checks (note_id, blocks) VALUES (OLD.note_id, 'task');
END;

CREATE TRIGGER block_checks_calendar_blocks_delete AFTER DELETE ON calendar_blocks FOR EACH ROW
WHEN EXISTS (SELECT 1 FROM notes WHERE id = OLD.note_id) BEGIN
  INSERT OR IGNORE INTO block_checks (note_id, blocks) VALUES (OLD.note_id, 'calendar');
END;

CREATE TRIGGER block_checks_calendar_blocks_update AFTER UPDATE ON calendar_blocks FOR EACH ROW
WHEN EXISTS (SELECT 1 FROM notes WHERE id = OLD.note_id) BEGIN
  INSERT OR IGNORE INTO block_checks (note_id, blocks) VALUES (OLD.note_id, 'calendar');
END;

-- Which reminders' delivery rows were written or removed, and in what order: every insert, update
-- and delete of a delivery row moves its reminder to a new, higher number. The reminder pass keeps
-- the log it read and, after a commit, reads again only the rows of the reminders listed past the
-- number it read up to, instead of the whole log.
CREATE TABLE reminder_delivery_changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  reminder_id TEXT NOT NULL UNIQUE
) STRICT;

CREATE TRIGGER reminder_delivery_changes_insert AFTER INSERT ON reminder_deliveries FOR EACH ROW BEGIN
  DELETE FROM reminder_delivery_changes WHERE reminder_id = NEW.reminder_id;
  INSERT INTO reminder_delivery_changes (reminder_id) VALUES (NEW.reminder_id);
END;

CREATE TRIGGER reminder_delivery_changes_update AFTER UPDATE ON reminder_deliveries FOR EACH ROW BEGIN
  DELETE FROM reminder_delivery_changes WHERE reminder_id IN (OLD.reminder_id, NEW.reminder_id);
  INSERT INTO reminder_delivery_changes (reminder_id) VALUES (OLD.reminder_id);
  INSERT INTO reminder_delivery_changes (reminder_id) SELECT NEW.reminder_id WHERE NEW.reminder_id <> OLD.reminder_id;
END;

CREATE TRIGGER reminder_delivery_changes_delete AFTER DELETE ON reminder_deliveries FOR EACH ROW BEGIN
  DELETE FROM reminder_delivery_changes WHERE reminder_id = OLD.reminder_id;
  INSERT INTO reminder_delivery_changes (reminder_id) VALUES (OLD.reminder_id);
END;

-- The pictures each note's document shows as a signature (an image object whose attrs carry the
-- resource id and signature 1), kept as the document is written, so that telling whether a file
-- is a signature reads no document. The store writes documents with its own serializer, which
-- spells keys out, so a document without the word can't show one and json_tree is spared.
CREATE TABLE signature_images (
  note_id TEXT NOT NULL,
  resource_id TEXT NOT NULL,
  PRIMARY KEY (note_id, resource_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX signature_images_resource ON signature_images(resource_id);

CREATE TRIGGER signature_images_document_insert AFTER INSERT ON note_documents FOR EACH ROW
WHEN instr(NEW.document_json, '"signature"') > 0 BEGIN
  INSERT OR IGNORE INTO signature_images (note_id, resource_id)
    SELECT NEW.note_id, json_extract(t.value, '$.attrs.resourceId') FROM json_tree(NEW.document_json) t
    WHERE t.type = 'object' AND json_extract(t.value, '$.type') = 'image'
      AND json_extract(t.value, '$.attrs.signature') = 1 AND json_extract(t.value, '$.attrs.resourceId') IS NOT NULL;
END;

CREATE TRIGGER signature_images_document_update AFTER UPDATE OF note_id, document_json ON note_documents FOR EACH ROW BEGIN
  DELETE FROM signature_images WHERE note_id = OLD.note_id;
  INSERT OR IGNORE INTO signature_images (note_id, resource_id)
    SELECT NEW.note_id, json_extract(t.value, '$.attrs.resourceId') FROM json_tree(NEW.document_json) t
    WHERE instr(NEW.document_json, '"signature"') > 0 AND t.type = 'object' AND json_extract(t.value, '$.type') = 'image'
      AND json_extract(t.value, '$.attrs.signature') = 1 AND json_extract(t.value, '$.attrs.resourceId') IS NOT NULL;
END;

CREATE TRIGGER signature_images_document_delete AFTER DELETE ON note_documents FOR EACH ROW BEGIN
  DELETE FROM signature_images WHERE note_id = OLD.note_id;
END;
