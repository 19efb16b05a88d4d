#!/usr/bin/env bash
# The shared records' forms seen from outside through lumarko-json.
set -euo pipefail
J="$LUMARKO_BUILD/lumarko-json"
fail=0
check() {  # check <mode> <type> <input> <expected> [prefix|suffix]
    local out
    out=$(printf '%s' "$3" | "$J" "$1" "$2" || true)
    case "${5:-}" in
        prefix) [[ "$out" == "$4"* ]] && return ;;
        suffix) [[ "$out" == *"$4" ]] && return ;;
        contains) [[ "$out" == *"$4"* ]] && return ;;
        *) [ "$out" = "$4" ] && return ;;
    esac
    echo "FAIL: $1 $2 <<< $3"; echo "  got:      $out"; echo "  expected: $4"; fail=1
}

info='{"duration":10,"fps":25,"width":1920,"height":1080,"has_audio":true,"hdr":false,"start_time":0}'
check write VideoEditInfo "$info" ',"timecode":null,"last_frame_time":null,"dimensions_version":0}' suffix
check read-value VideoEditInfo '[10,25,1920,1080,true,false,0,"01:00:00:00"]' '"timecode":"01:00:00:00","last_frame_time":null,"dimensions_version":0}' suffix
check read-value VideoEditInfo "${info/1920/1920.0}" 'invalid type: floating point `1920.0`, expected u32'

nv='data did not match any variant of untagged enum ExternalAudioAnalysisDocument'
check read-value ExternalAudioAnalysisDocument '[{"file":"/m/a.mp3","tempoConfidence":0.5,"key":"C","scale":"major"}]' \
    '[{"path":"/m/a.mp3","bpm":null,"tempo_confidence":0.5,"musical_key":"C","musical_scale":"major","key_strength":null,"danceability":null,"genre_labels":null,"mood_labels":null,"engine_version":null}]'
check read-value ExternalAudioAnalysisDocument '{"items":[{"path":"/a"}]}' "$nv"
check read-value ExternalAudioAnalysisDocument '[{"path":"/a","file":"/b"}]' "$nv"
check read-text ExternalAudioAnalysisDocument '{"items":[]}' "$nv at line 1 column 12"

check pretty ExportedCollectionManifest '{"format":"de.tovi.lumarko.collection","version":1,"exported_at":5,"collection":{"name":"Leer","assets":[],"children":[]}}' \
    "$(printf '{\n  "format": "de.tovi.lumarko.collection",\n  "version": 1,\n  "exported_at": 5,\n  "collection": {\n    "name": "Leer",\n    "assets": [],\n    "children": []\n  }\n}')"

server='{"id":"s","name":"NAS","enabled":true,"host":"h","user":"u","ffmpeg":"","ffprobe":"","mappings":[]'
check read-value Server "$server,\"foo\":1}" 'unknown field `foo`, expected one of `id`, `name`, ' prefix
check write Server "$server}" '"host":"h","port":22,"user":"u",' contains
check read-value Server "$server,\"port\":null}" 'invalid type: null, expected u16'
check read-value AffinityJob '{"id":"j","catalog":"main","asset_id":3,"source":"/s","directory":"/d","input":"/i","work":"/w"}' \
    '{"id":"j","catalog":"main","asset_id":3,"source":"/s","directory":"/d","input":"/i","work":"/w","output":null,"af_destination":null,"last_output":null,"next_snapshot":1,"saved_work_hash":null,"retained_closed":false}'
check read-value AffinityQuality '"High"' 'unknown variant `High`, expected one of `highest`, `high`, `medium`, `low`'

settings='[6000,1000,1.08,1.16,1,300,0,false,true,true,true]'
check write SlideshowSettings "$settings" '{"standzeit":6000,"blendendauer":1000,"scale_start":1.08,"scale_ende":1.16,"bewegung":1.0,"startbild":300,"blendzeit":0,"bild_loop":false,"audio_loop":true,"audio":true,"export_2400":true}'
check read-value SlideshowSettings '[6000.0,1000,1.08,1.16,1,300,0,false,true,true,true]' 'invalid type: floating point `6000.0`, expected i64'
check read-value SlideshowSettings '[6000,1000,1.08,1.16,1,300,0,false,true,true]' 'invalid length 10, expected struct SlideshowSettings with 11 elements'
exit $fail
