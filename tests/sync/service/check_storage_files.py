"""Reads the storage choice files of a data folder as any JSON reader would: "storage.json",
"storage.previous.json" and every "storage.damaged-<time>.json", whose time must be UTC text
"%Y-%m-%dT%H-%M-%SZ". Arguments: the data folder, then texts that must appear in none of the files
(tokens). Prints {"files": {name: parsed or null when not JSON}, "credentials": [ids named]}."""

import datetime, json, os, sys

folder, secrets = sys.argv[1], sys.argv[2:]
answer = {"files": {}, "credentials": [], "damaged": []}
for name in sorted(os.listdir(folder)):
    if not name.startswith("storage.") or not name.endswith(".json"):
        continue
    if name.startswith("storage.damaged-"):
        datetime.datetime.strptime(name[len("storage.damaged-"):-len(".json")], "%Y-%m-%dT%H-%M-%SZ")
        answer["damaged"].append(name)
    elif name not in ("storage.json", "storage.previous.json"):
        raise SystemExit("unexpected file " + name)
    raw = open(os.path.join(folder, name), "rb").read()
    for secret in secrets:
        if secret.encode() in raw:
            raise SystemExit("a token is in " + name)
    try:
        parsed = json.loads(raw)
    except ValueError:
        parsed = None
    answer["files"][name] = parsed
    if name == "storage.json" and isinstance(parsed, dict):
        for key in ("primary", "secondary"):
            place = parsed.get(key)
            if isinstance(place, dict) and place.get("credentialID"):
                answer["credentials"].append(place["credentialID"])
print(json.dumps(answer))
