// The GTK/WebKit shell. Every GTK and WebKit call runs on the GTK thread; other threads
// hand their work over with g_main_context_invoke and, where they need an answer, wait.
#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/app.h"
#include "base/command_call.h"
#include "base/json/nesting.h"
#include "platform/temp_folder.h"
#include "app/dispatcher.h"

namespace lumarko {

using nlohmann::json;

// Shows the program's pages in GTK windows with a WebKit view and connects them to the core. build
// sets up the web context, the menu and the first windows; create_window ties each window's
// signals to a Window, which windows_ owns and the callbacks receive as a plain pointer. Page
// messages arrive in on_page_message, which runs window operations itself and posts other commands
// to delivery_, with each answer brought back to the GTK thread. Events go the other way through
// queue_script and drain_events. windows_ belongs to the GTK thread, while labels_ and queue_ have
// locks for other threads.
struct GtkShell::Window {
    GtkShell* shell;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set from the window state events and not when a change is requested, so it follows what the
    // window manager really did.
    bool fullscreen = false;
    // A file drag from outside over the web view (GTK thread only).
    bool file_drag = false;
    // True from the drop signal until the dropped data has arrived. on_drag_leave and
    // on_drag_data_received use it to tell the end of a drag from a drop in progress.
    bool dropping = false;
    // Filled when the drag's data arrives and sent again with each later "over" and "drop" event,
    // so the page need not remember the files itself.
    json drag_paths = json::array();
    json drag_position = json::object();
    // The page took over the close button; only a live page that asked for it is asked (GTK thread only).
    bool close_hook = false;
    // Set when the web process ends and cleared when a load starts. In between, on_delete_event
    // must not wait for the page.
    bool web_gone = false;
    // Above the web view: the word that its page was loaded again after its web process ended.
    GtkWidget* notice = nullptr;
    GtkWidget* notice_label = nullptr;
};

namespace {

// Bytes that are not valid UTF-8, as file names may hold them, are replaced; the library's default
// would throw instead.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Runs `fn` on the GTK thread; at once when called there.
void run_on_main(std::function<void()> fn) {
    // The function moves to the heap because it may run after this call has returned. GLib calls
    // the second lambda once the first is done with it, and that frees the box.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

template <class F>
auto run_on_main_wait(F fn) -> decltype(fn()) {
    // A caller that already owns the GTK loop's context runs fn directly. Waiting on the future
    // there would block the very loop that has to run the task.
    if (g_main_context_is_owner(g_main_context_default())) return fn();
    using R = decltype(fn());
    // std::function needs a copyable target and a packaged_task can only be moved, so the lambda
    // holds it through a shared pointer.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    run_on_main([task] { (*task)(); });
    // Blocks the calling thread until the task has run. An exception thrown by fn is rethrown here
    // and not on the GTK thread.
    return fut.get();
}

// The slash is part of the comparison, so an address that merely begins with the origin's letters
// does not pass; the bare origin is accepted separately.
bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    return u.starts_with(std::string(kAppOrigin) + "/") || u == kAppOrigin;
}

// The page's events: only JSON reaches the script text.
std::string event_script(std::string_view event, std::string_view payload_json) {
    json payload = jsonio::parse_json_bounded(payload_json);
    // Text that does not parse is sent as a JSON string: the payload null stays null, while abc
    // becomes "abc". Either way the script receives a single well-formed value.
    if (payload.is_discarded()) payload = std::string(payload_json);
    // The leading test lets a page without the bridge object ignore the event instead of raising a
    // script error.
    return fmt::format("window.__LUMARKO_IPC__&&window.__LUMARKO_IPC__.event({},{});", dump(json(std::string(event))),
                       dump(payload));
}

// A key of 0 means that no key was named; build_menu_bar then sets no shortcut.
struct Accel {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// Splits at '+' and collects modifiers and a key: "CmdOrCtrl+Shift+E" gives the control and shift
// masks with the key e. Empty parts are skipped, and if several keys are named the last one stays.
Accel parse_accelerator(std::string_view text) {
    Accel a;
    std::size_t start = 0;
    for (;;) {
        auto plus = text.find('+', start);
        std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control") a.mods = GdkModifierType(a.mods | GDK_CONTROL_MASK);
        else if (part == "Shift") a.mods = GdkModifierType(a.mods | GDK_SHIFT_MASK);
        else if (part == "Alt") a.mods = GdkModifierType(a.mods | GDK_MOD1_MASK);
        else if (part == ",") a.key = GDK_KEY_comma;
        else if (part.size() == 1) a.key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(part[0])));
        else if (!part.empty()) a.key = gdk_keyval_from_name(std::string(part).c_str());
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return a;
}

// The window smoke test's page probe; compiled only into its test build.
#ifdef LUMARKO_SHELL_PROBE_BUILD
// What every probe script shares, put at the head of its function: telling the test, the grid
// card of a name, and waiting for a condition (every `pollMs`, which the probe sets).
const char* kProbeHelpers = R"JS(
  function send(o){ try { window.webkit.messageHandlers.lumarkoProbe.postMessage(JSON.stringify(o)); } catch (e) {} }
  function card(name){
    var cards = document.querySelectorAll('.asset-card');
    for (var i = 0; i < cards.length; i++) {
      var n = cards[i].querySelector('.asset-name');
      if (n && n.textContent.trim() === name) return cards[i];
    }
    return null;
  }
  function waitFor(test, ms, done){
    var start = Date.now();
    var t = setInterval(function(){
      var v = test();
      if (v || Date.now() - start > ms) { clearInterval(t); done(v); }
    }, pollMs);
  }
)JS";

// The function's opening has to stay alone on the first line, since create_window inserts
// kProbeHelpers right after the first line break. The messages sent at the end try the refusals of
// on_page_message on purpose: an unknown command, a width of 'breit', which makes run_plugin
// throw, and arguments nested 2000 deep, which are turned away before they are parsed. %ASSETS% is
// replaced by a JSON list.
const char* kProbeScriptTemplate = R"JS((function(){
  document.addEventListener('keydown', function(e){
    send({keydown: e.key, ctrl: e.ctrlKey, shift: e.shiftKey});
    // A key the page takes for itself must not reach the menu (Ctrl+Shift+E here).
    if (e.ctrlKey && e.shiftKey && (e.key === 'E' || e.key === 'e')) e.preventDefault();
  }, true);
  document.addEventListener('securitypolicyviolation', function(e){ send({csp_violation: e.violatedDirective}); });
  window.addEventListener('load', function(){
    window.__probeInline = false;
    var s = document.createElement('script'); s.textContent = 'window.__probeInline = true;';
    document.head.appendChild(s);
    send({inline_script_ran: window.__probeInline});
    (%ASSETS%).forEach(function(p){
      var img = new Image();
      img.onload = function(){ send({asset: p, loaded: true}); };
      img.onerror = function(){ send({asset: p, loaded: false}); };
      img.src = 'asset://localhost/' + encodeURIComponent(p);
    });
    var n = 0;
    var t = setInterval(function(){
      var r = document.getElementById('root'); var txt = r ? r.innerText : '';
      if (++n > 300 || (txt && txt.indexOf('vorbereitet') < 0)) { clearInterval(t); send({root_text: txt}); after(); }
    }, 100);
    function after(){
      var h = window.webkit.messageHandlers.lumarko;
      h.postMessage({cmd: 'plugin:window|set_title', args: {}}).then(function(r){ send({acl: JSON.parse(r)}); });
      h.postMessage({cmd: 'list_assetz', args: {}}).then(function(r){ send({unknown: JSON.parse(r)}); });
      h.postMessage({cmd: 'plugin:window|set_size', args: {width: 'breit', height: 1}}).then(function(r){ send({malformed: JSON.parse(r)}); });
      var deep = []; for (var d = 0; d < 2000; d++) deep = [deep];
      h.postMessage({cmd: 'catalog_info', args: deep}).then(function(r){ send({deep: JSON.parse(r)}); });
      // Leaving the app's origin must be refused; the page stays.
      setTimeout(function(){ location.href = 'http://127.0.0.1:8123/fremd'; }, 300);
    }
  });
})();)JS";

// The video probe: each named video opened in the viewer from its grid card; the position it
// reaches is reported once it passes 2 s, or after 120 s with the element's state, with the
// address it started from and the one it plays. In its editor mode each video is opened in the cut
// editor instead and started with Space, and the start's delays and the 2 s after it are told.
const char* kVideoProbeScriptTemplate = R"JS((function(){
  var names = %VIDEOS%;
  var editor = %EDITOR%;
  function key(k, o){ document.dispatchEvent(new KeyboardEvent('keydown', Object.assign({key: k, bubbles: true, cancelable: true}, o || {}))); }
  function closeAll(next){
    key('Escape');
    setTimeout(function(){
      if (document.querySelector('.viewer')) key('Escape');
      waitFor(function(){ return !document.querySelector('.viewer'); }, 10000, next);
    }, 500);
  }
  // One editor start: the viewer plays the file (from `from` seconds on) and Space pauses it there;
  // the editor opens, and once it shows its player Space starts it ("p": the editor opens while
  // the viewer plays and plays on; "n": Space goes as soon as the editor's video is there). Told are
  // the milliseconds from the start (Space, or the opening) to the first move of the clock, the
  // shown frames and the editor's playhead, and how they follow each other in the 2 s after the
  // start's 2 s; the test measures the sound at its null sink.
  function inEditor(name, start, next){
    var from = parseFloat(start) || 0, mode = String(start).replace(/[0-9.]/g, '');
    var label = name + '@' + start;
    var editorVideo = function(){ return document.querySelector('.video-edit-preview'); };
    var fail = function(){ send({video: name, case: label, editor: true, opened: false}); closeAll(next); };
    var openEditor = function(){ key('A', {code: 'KeyA', ctrlKey: true, shiftKey: true}); };
    var playButton = function(){
      var b = document.querySelector('.video-trim button[aria-label="Wiedergeben"]');
      return document.querySelector('.video-filmstrip') && editorVideo() && b && !b.disabled ? b : null;
    };
    // The test starts its recording of the null sink at this word; the start follows once it runs.
    var armed = function(go){ send({video: name, case: label, editor: true, armed: label}); setTimeout(go, 800); };
    waitFor(function(){ var v = document.querySelector('.viewer video'); return v && v.readyState >= 1 ? v : null; }, 60000, function(vv){
      if (!vv) return fail();
      var there = function(){
        if (mode === 'p') {
          armed(function(){ var t0 = vv.currentTime; measure(Date.now(), t0, 1); openEditor(); });
          return;
        }
        key(' ', {code: 'Space'});
        waitFor(function(){ return vv.paused; }, 10000, function(){
          var t0 = vv.currentTime;
          if (mode === 'n') {
            armed(function(){
              openEditor();
              // Space the moment the editor's video is there, before it has loaded its metadata.
              var early = setInterval(function(){
                if (!editorVideo()) return;
                clearInterval(early);
                send({video: name, case: label, early_ready: editorVideo().readyState});
                measure(Date.now(), t0, 1);
                key(' ', {code: 'Space'});
              }, 5);
            });
            return;
          }
          openEditor();
          waitFor(function(){ var v = editorVideo(); return playButton() && v.readyState >= 1 ? v : null; }, 60000, function(v){
            if (!v) return fail();
            armed(function(){ measure(Date.now(), v.currentTime, frames(v)); key(' ', {code: 'Space'}); });
          });
        });
      };
      if (from > 0) {
        // A viewer found past the place (a busy machine once saw a WebM at its end after the seek)
        // is sent there again: the case is about an editor opened there.
        vv.currentTime = from;
        waitFor(function(){
          if (vv.ended || vv.currentTime > from + 5) { send({video: name, case: label, seek_again: vv.currentTime}); vv.currentTime = from; var r = vv.play(); if (r && r.catch) r.catch(function(){}); return false; }
          return !vv.paused && vv.currentTime > from + 0.5;
        }, 60000, there);
      } else there();
    });
    function cursor(){
      var s = document.querySelector('.audio-trim-times span:nth-child(2)');
      var m = s && /(\d+):(\d+):(\d+)[:;](\d+)/.exec(s.textContent);
      return m ? +m[1] * 3600 + +m[2] * 60 + +m[3] + +m[4] / 25 : null;
    }
    function frames(v){
      var q = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : null;
      return q ? q.totalVideoFrames - q.droppedVideoFrames : (v.webkitDecodedFrameCount || 0) - (v.webkitDroppedFrameCount || 0);
    }
    // From `pressed` on, every 50 ms: the clock and the playhead past `t0`, the shown frames past
    // `f0`, until 4 s after the start (2 s for it to start, 2 s more to follow it), told as samples
    // "ms:clock/playhead/frames" of those 2 s. A clock may report a first small step at the play
    // and stand a moment before it runs, so the 2 s are taken after the time the start has.
    function measure(pressed, t0, f0){
      // With the waveform's state at the start: a long file's is still loading.
      var wave = document.querySelector('.video-waveform-status');
      send({video: name, case: label, editor: true, space: label, at: pressed, position: t0, waveform: wave ? wave.textContent : null});
      var first = {clock: null, cursor: null, frames: null}, events = [], v = null, samples = [];
      var watch = function(el){
        ['play', 'pause', 'seeking', 'seeked', 'waiting', 'playing', 'stalled', 'canplay', 'loadedmetadata'].forEach(function(k){
          el.addEventListener(k, function(){ events.push(k + '@' + (Date.now() - pressed) + ':' + el.currentTime.toFixed(2)); });
        });
      };
      if ((v = editorVideo())) watch(v);
      var t = setInterval(function(){
        if (!v && (v = editorVideo())) watch(v);
        var ms = Date.now() - pressed;
        if (v) {
          var c = cursor(), f = frames(v);
          if (first.clock === null && !v.paused && v.currentTime > t0 + 0.04) first.clock = ms;
          if (first.cursor === null && c !== null && c > t0 + 0.04) first.cursor = ms;
          if (first.frames === null && f > f0 + 1) first.frames = ms;
          if (ms >= 2000) samples.push(ms + ':' + v.currentTime.toFixed(3) + '/' + (c === null ? 'null' : c.toFixed(3)) + '/' + f + (v.paused ? '/paused' : ''));
        }
        if (ms < 4000) return;
        clearInterval(t);
        if (!v) return fail();
        send({video: name, case: label, editor: true, started: first.clock !== null, clock_ms: first.clock, cursor_ms: first.cursor,
              frames_ms: first.frames, samples: samples.join(' '), audio_tracks: v.audioTracks ? v.audioTracks.length : null,
              muted: v.muted, volume: v.volume, events: events.join(' '), paused: v.paused, ready: v.readyState,
              network: v.networkState, src: v.currentSrc, error: v.error ? v.error.code : null});
        v.pause();
        closeAll(next);
      }, 50);
    }
  }
  var pollMs = 250;
  function play(i){
    if (i >= names.length) { send({videos_done: true}); return; }
    // "name@20": in the editor's mode, from 20 s into the file (and how it starts, see inEditor).
    var name = names[i].split('@')[0], from = names[i].split('@')[1] || '0';
    waitFor(function(){ return card(name); }, 120000, function(c){
      if (!c) { send({video: name, card: false}); play(i + 1); return; }
      c.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
      if (editor) { inEditor(name, from, function(){ play(i + 1); }); return; }
      var best = 0, v = null, first = null;
      waitFor(function(){
        v = document.querySelector('.viewer video');
        if (v && !first && v.currentSrc) first = v.currentSrc;
        if (v) best = Math.max(best, v.currentTime);
        return best > 2;
      }, 120000, function(passed){
        var err = document.querySelector('.viewer-error');
        send({video: name, passed: !!passed, time: best, first_src: first, src: v ? v.currentSrc : null,
              paused: v ? v.paused : null, ready: v ? v.readyState : null,
              error: v && v.error ? v.error.code : null, text: err ? err.value : null});
        // Shown a moment longer, for a picture of the window.
        setTimeout(function(){
          document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
          waitFor(function(){ return !document.querySelector('.viewer video'); }, 10000, function(){ play(i + 1); });
        }, 1500);
      });
    });
  }
  window.addEventListener('load', function(){ play(0); });
})();)JS";

// The walk probe: the first grid card opened in the viewer, then stepped with → to the last
// neighbour and with ← back, LUMARKO_SHELL_PROBE_ROUNDS times over; each step is told once its
// picture is shown or its video plays (or after 20 s that it is not), and each round's end. A page
// loaded again after its web process ended walks no more: it tells that it is there, which keys
// reach it, and hangs as it is closed. The close's question is answered "Nein".
const char* kWalkProbeScriptTemplate = R"JS((function(){
  var rounds = %ROUNDS%;
  function key(k){ document.dispatchEvent(new KeyboardEvent('keydown', {key: k, code: k, bubbles: true, cancelable: true})); }
  var pollMs = 50;
  function cards(){ return document.querySelectorAll('.asset-card'); }
  // What the viewer shows at `index` (0-based), once it is there: a picture decoded with its size
  // in the header, a video past its first moments.
  function shown(index){
    var pos = document.querySelector('.viewer-position');
    if (!pos || pos.textContent.split('/')[0].trim() !== String(index + 1)) return null;
    var name = document.querySelector('.viewer-name');
    var dims = document.querySelector('.viewer-dimensions');
    var img = document.querySelector('.viewer-image');
    if (img && img.complete && img.naturalWidth > 0 && dims && dims.textContent.indexOf('wird geladen') < 0)
      return {name: name ? name.textContent : null, kind: 'image'};
    var v = document.querySelector('.viewer video');
    if (v && v.readyState >= 2 && v.currentTime > 0.3) return {name: name ? name.textContent : null, kind: 'video'};
    return null;
  }
  // The session's storage outlives the web process: a page loaded again finds its mark.
  var again = false;
  try { again = sessionStorage.getItem('lumarkoWalk') === '1'; sessionStorage.setItem('lumarkoWalk', '1'); } catch (e) {}
  // Closing asks whether to save the catalogue first: "Nein", as a user who saved nothing.
  setInterval(function(){
    var no = document.querySelector('.confirm-panel[aria-label="Katalog vor dem Wechsel speichern"] .alternate-action');
    if (no) { send({walk_close_answered: true}); no.click(); }
  }, 100);
  // A key from outside, and a moment later whether the viewer is open and the search field focused.
  document.addEventListener('keydown', function(e){
    if (!e.isTrusted) return;
    var k = e.key;
    setTimeout(function(){
      var a = document.activeElement;
      send({walk_key: k, viewer: !!document.querySelector('.viewer'), search: !!(a && a.closest && a.closest('.search-field'))});
    }, 1000);
  }, true);
  window.addEventListener('load', function(){
    waitFor(function(){ return cards().length; }, 120000, function(n){
      send({walk_page: true, again: again, cards: cards().length});
      // A page that hangs as it is closed, as a runaway one does: its web process cannot end by
      // itself once the window is gone.
      if (again) window.addEventListener('pagehide', function(){ for (;;) {} });
      if (again || !n || rounds <= 0) return;
      // All cards listed, as far as the grid has them.
      var count = 0, still = 0;
      waitFor(function(){ var c = cards().length; still = c === count ? still + 1 : 0; count = c; return still >= 10; }, 30000, function(){
        var names = [];
        for (var i = 0; i < count; i++) { var t = cards()[i].querySelector('.asset-name'); names.push(t ? t.textContent.trim() : ''); }
        send({walk_cards: names});
        cards()[0].dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
        var steps = [];
        for (var r = 0; r < rounds; r++) {
          for (var a = 1; a < count; a++) steps.push({round: r, dir: 'ArrowRight', index: a});
          for (var b = count - 2; b >= 0; b--) steps.push({round: r, dir: 'ArrowLeft', index: b});
        }
        waitFor(function(){ return shown(0); }, 20000, function(s){
          send({walk_first: s});
          var k = 0;
          (function next(){
            if (k >= steps.length) { send({walk_done: true}); return; }
            var st = steps[k++], t0 = Date.now();
            key(st.dir);
            waitFor(function(){ return shown(st.index); }, 20000, function(got){
              var dims = document.querySelector('.viewer-dimensions');
              send({walk_step: k, round: st.round, index: st.index, shown: !!got, kind: got ? got.kind : null,
                    name: got ? got.name : null, ms: Date.now() - t0, header: dims ? dims.textContent : null});
              if (k === steps.length || steps[k].round !== st.round) send({walk_round: st.round});
              // A video plays a moment before it is left, as a user's look at it.
              setTimeout(next, got && got.kind === 'video' ? 400 : 100);
            });
          })();
        });
      });
    });
  });
})();)JS";

// The list player's probe: each case "mode,first,second,kind" sets the party mode by its toolbar
// button, starts the first track from its grid card and, once it plays past its lead-in, skips by
// Strg+→ (5 s a press) to 13 s or a little past ("play"), or in quick succession across its end
// and once more into the second track ("skips"). Told every 50 ms until the second
// track has played on for 8 s: which track each of the two elements holds, its position, volume
// and whether it plays; then the marks of unplayable cards and the footer. The test records the
// null sink from the case's "armed" on.
const char* kPartyProbeScriptTemplate = R"JS((function(){
  var cases = %CASES%;
  var pollMs = 50;
  function els(){ return [].slice.call(document.querySelectorAll('audio.grid-audio-player')); }
  function holds(el, name){ return !!el.getAttribute('src') && decodeURIComponent(el.src).indexOf('/' + name) >= 0; }
  function playing(name){ return els().filter(function(e){ return holds(e, name) && !e.paused && !e.ended; })[0] || null; }
  function ctrlRight(){
    document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', code: 'ArrowRight', ctrlKey: true, bubbles: true, cancelable: true}));
  }
  function run(i){
    if (i >= cases.length) { send({party_done: true}); return; }
    var c = cases[i].split(','), mode = c[0], first = c[1], second = c[2], kind = c[3], label = mode + '-' + kind;
    var fail = function(why){ send({party: label, failed: why}); run(i + 1); };
    // What the last case left playing is paused through its card, so that each recording starts
    // silent; a first track still current would only resume, so the second one is played a moment.
    var pause = function(){
      [].slice.call(document.querySelectorAll('.asset-card .audio-play-toggle[title="Anhalten"]')).forEach(function(b){ b.click(); });
    };
    var quiet = function(){ return els().every(function(e){ return e.paused; }); };
    // The card shows "Anhalten" once the page has drawn the playing state: asked again until quiet.
    var toQuiet = function(done){ var n = 0; waitFor(function(){ if (quiet()) return true; if (n++ % 10 === 0) pause(); return false; }, 15000, done); };
    var prelude = function(go){
      if (!els().some(function(e){ return holds(e, first); })) return go();
      card(second).querySelector('.audio-play-toggle').click();
      waitFor(function(){ return playing(second); }, 20000, function(){ toQuiet(go); });
    };
    toQuiet(function(ok){ if (!ok) return fail('not paused'); prelude(function(){
      if (!quiet()) return fail('not paused');
      // One click a step: the button shows the next mode once the page has drawn it.
      var clicks = 0, b = function(){ return document.querySelector('.party-mode-toggle'); };
      waitFor(function(){
        if (!b() || b().classList.contains(mode)) return true;
        if (clicks++ % 4 === 0 && clicks < 20) b().click();
        return false;
      }, 5000, function(){
      if (!b() || !b().classList.contains(mode)) return fail('mode ' + mode);
      send({party: label, armed: label, title: b().title});
      setTimeout(function(){
        var from = card(first);
        if (!from) return fail('no card ' + first);
        from.querySelector('.audio-play-toggle').click();
        waitFor(function(){ var e = playing(first); return e && e.currentTime > 2.4 ? e : null; }, 30000, function(e){
          if (!e) return fail(first + ' did not play past its lead-in');
          setTimeout(function(){ follow(label, first, second, kind, function(){ run(i + 1); }); }, 600);
        });
      }, 800);
      });
    }); });
  }
  // From the first Strg+→ on, every 50 ms "ms:" and per element "name/position/volume/p(laying) or s(topped)",
  // until the second track has played for 8 s (or 40 s in all).
  function follow(label, first, second, kind, next){
    var t0 = Date.now(), samples = [], events = [], since = null;
    send({party: label, go: t0, kind: kind});
    els().forEach(function(el, n){
      ['play', 'pause', 'ended', 'seeking', 'seeked', 'waiting', 'playing', 'stalled', 'error', 'emptied', 'canplay'].forEach(function(k){
        el.addEventListener(k, el['__probe_' + k] = function(){
          events.push(n + k + '@' + (Date.now() - t0) + ':' + el.currentTime.toFixed(2));
        });
      });
    });
    // Skips of 5 s: 300 ms apart until 13 s, so that it plays into its end (an MP3's seek may land a
    // second further), or 100 ms apart across it until the second track plays, and one more there.
    var presses = 0, over = false, p = setInterval(function(){
      var e = playing(first);
      if (kind === 'skips') {
        if (over || presses >= 8) return clearInterval(p);
        over = !!playing(second);
      } else if (!e || e.currentTime >= 13) return clearInterval(p);
      ctrlRight(); presses++;
    }, kind === 'skips' ? 100 : 300);
    ctrlRight(); presses++;
    var t = setInterval(function(){
      var ms = Date.now() - t0;
      samples.push(ms + ':' + els().map(function(el){
        var who = holds(el, first) ? 'a' : holds(el, second) ? 'b' : '-';
        return who + '/' + el.currentTime.toFixed(2) + '/' + el.volume.toFixed(3) + '/' + (el.paused || el.ended ? 's' : 'p');
      }).join(':'));
      if (since === null && playing(second)) since = ms;
      if (!(since !== null && ms - since >= 8000) && ms < 40000) return;
      clearInterval(t);
      els().forEach(function(el){
        ['play', 'pause', 'ended', 'seeking', 'seeked', 'waiting', 'playing', 'stalled', 'error', 'emptied', 'canplay'].forEach(function(k){
          el.removeEventListener(k, el['__probe_' + k]);
        });
      });
      var marked = [].slice.call(document.querySelectorAll('.asset-card.missing-asset .asset-name')).map(function(n){ return n.textContent.trim(); });
      var playBtn = document.querySelector('.audio-footer-visible .shared-audio-play');
      var time = document.querySelector('.audio-footer-visible .shared-audio-time');
      send({party: label, done: true, samples: samples.join(' '), events: events.join(' '), marked: marked.join(','),
            footer: (playBtn ? playBtn.textContent : '') + ' ' + (time ? time.textContent : ''),
            status: (document.querySelector('.status-detail') || {}).value || ''});
      next();
    }, 50);
  }
  try { localStorage.setItem('lumarko-media-seek-seconds', '5'); } catch (e) {}
  window.addEventListener('load', function(){
    waitFor(function(){ return cases.length && card(cases[0].split(',')[1]); }, 120000, function(ok){
      if (!ok) { send({party_done: false, why: 'no cards'}); return; }
      run(0);
    });
  });
})();)JS";

// The frame probe: the named video plays in the viewer and is paused with Space at each of the
// named seconds; there the window's pixels are kept ("shot"), Ctrl+X saves a snapshot and Alt+→
// steps once (three times at the third place), the window kept up to 2 s after each step.
// Then a small video plays and the test clicks the end of its native seek bar.
const char* kFramesProbeScriptTemplate = R"JS((function(){
  function shot(name){ return window.webkit.messageHandlers.lumarkoProbe.postMessage(JSON.stringify({shot: name})); }
  // "clip:2.3:5.5:...[:small]": the places of the clip, then a small video whose seek bar's end
  // gets a real click from the test ("seekbar_click", client coordinates), kept and told 2.5 s on.
  var args = %VIDEOS%, name = args[0];
  var places = args.slice(1).filter(function(a){ return !isNaN(parseFloat(a)); }).map(parseFloat);
  var small = args.slice(1).filter(function(a){ return isNaN(parseFloat(a)); })[0];
  function key(k, o){ document.dispatchEvent(new KeyboardEvent('keydown', Object.assign({key: k, bubbles: true, cancelable: true}, o || {}))); }
  var pollMs = 20;
  function later(ms, f){ setTimeout(f, ms); }
  var stepShots = [0, 300, 600, 1000, 2000];
  function seekbar(){
    if (!small) return send({seekbar_done: true, skipped: true});
    key('Escape');
    waitFor(function(){ return !document.querySelector('.viewer') && card(small); }, 10000, function(c){
      if (!c) return send({seekbar_done: false, card: false});
      c.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
      waitFor(function(){ var v = document.querySelector('.viewer video'); return v && v.readyState >= 2 && !v.paused && v.currentTime > 0.5 ? v : null; }, 60000, function(v){
        if (!v) return send({seekbar_done: false, playing: false});
        var downs = [], events = [];
        document.addEventListener('mousedown', function(e){ downs.push([e.clientX, e.clientY, e.target.tagName]); }, true);
        ['pause', 'play', 'seeking', 'seeked', 'ended'].forEach(function(k){
          v.addEventListener(k, function(){ events.push(k + '@' + v.currentTime.toFixed(2)); });
        });
        var r = v.getBoundingClientRect();
        // WebKit's native bar on a 320 px video: its track ends 124 px before the element's right
        // edge, 21 px above its bottom; the click falls on its last pixels.
        var point = [Math.round(r.right - 126), Math.round(r.bottom - 21)];
        send(Object.assign({seekbar_click: point, time: v.currentTime, duration: v.duration}, place(v)));
        var t0 = Date.now();
        waitFor(function(){ return downs.length > 0 && Date.now() - t0 > 2500; }, 20000, function(){
          shot('seekbar').then(function(){
            send({seekbar_done: true, clicked: downs, events: events.join(' '), paused: v.paused, ended: v.ended,
                  time: v.currentTime, duration: v.duration});
          });
        });
      });
    });
  }
  function place(v, i){
    var r = v.getBoundingClientRect();
    return {rect: [r.left, r.top, r.width, r.height], size: [v.videoWidth, v.videoHeight]};
  }
  // Shots at the given milliseconds from now (the moment a pause or a step landed): what is on
  // screen, and how soon.
  function series(name, at, done){
    var t0 = Date.now(), n = 0;
    var next = function(){
      if (n >= at.length) return done();
      later(Math.max(0, t0 + at[n] - Date.now()), function(){ shot(name + '-' + (n++)).then(next); });
    };
    next();
  }
  function at(v, i){
    if (i >= places.length) { send({frames_done: true}); return seekbar(); }
    waitFor(function(){ return !v.paused && v.currentTime >= places[i]; }, 60000, function(ok){
      if (!ok) { send({frames_done: false, place: i, paused: v.paused, time: v.currentTime}); return; }
      key(' ', {code: 'Space'});
      waitFor(function(){ return v.paused; }, 5000, function(){
        later(900, function(){
          var paused = v.currentTime;
          series('pause-' + i, [0, 300, 600], function(){
            var before = (document.querySelector('.video-snapshot-notice') || {}).textContent || '';
            key('x', {code: 'KeyX', ctrlKey: true});
            waitFor(function(){
              var n = document.querySelector('.video-snapshot-notice');
              return n && n.textContent !== before && /gespeichert/.test(n.textContent) ? n.textContent : null;
            }, 30000, function(saved){
              send(Object.assign({frames: i, paused: paused, time: v.currentTime, saved: saved, meta: window.__fmeta}, place(v)));
              var steps = i === 2 ? 3 : 1;
              var step = function(k){
                if (k >= steps) { key(' ', {code: 'Space'}); return at(v, i + 1); }
                var from = v.currentTime;
                key('ArrowRight', {code: 'ArrowRight', altKey: true});
                waitFor(function(){ return !v.seeking && Math.abs(v.currentTime - from) > 0.001; }, 10000, function(moved){
                  moved = !!moved;
                  var t = v.currentTime;
                  series('step-' + i + '-' + k, stepShots, function(){
                    send(Object.assign({frames: i, step: k, moved: moved, time: t}, place(v)));
                    later(i === 2 ? 100 : 0, function(){ step(k + 1); });
                  });
                });
              };
              step(0);
            });
          });
        });
      });
    });
  }
  window.addEventListener('load', function(){
    waitFor(function(){ return card(name); }, 120000, function(c){
      if (!c) { send({frames_done: false, card: false}); return; }
      c.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
      waitFor(function(){ var v = document.querySelector('.viewer video'); return v && v.readyState >= 2 && !v.paused ? v : null; }, 60000, function(v){
        if (!v) { send({frames_done: false, playing: false}); return; }
        send({frames_start: name, frame_callback: typeof v.requestVideoFrameCallback === 'function'});
        if (v.requestVideoFrameCallback) { var f = function(now, meta){ window.__fmeta = meta; v.requestVideoFrameCallback(f); }; v.requestVideoFrameCallback(f); }
        at(v, 0);
      });
    });
  });
})();)JS";
#endif

// --- C callbacks -------------------------------------------------------------------------

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is treated as one for "/". Page, content type and content security
    // policy come from serve_web_asset; this callback only turns them into a WebKit response.
    auto file = serve_web_asset(shell->context(), path ? path : "/");
    if (!file) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Datei nicht gefunden: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    gsize size = file->body.size();
    // The stream gets its own copy of the body, because WebKit may read it after this function has
    // returned and file is gone. g_free releases the copy together with the stream.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(file->body.data(), size), size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, file->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (file->csp) soup_message_headers_append(headers, "Content-Security-Policy", file->csp->c_str());
    soup_message_headers_append(headers, "Content-Type", file->mime.c_str());
    // Takes over the headers, so they are not freed here. The response and the stream are
    // different: WebKit holds its own references, and the ones made here are dropped below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view u = uri ? uri : "";
    constexpr std::string_view prefix = "asset://localhost";
    // An address that does not start with the prefix becomes an empty path and goes through
    // resolve_asset_request like the others, so the decision what may be served is made in one
    // place.
    std::string_view path = u.starts_with(prefix) ? u.substr(prefix.size()) : std::string_view{};
    auto resolved = resolve_asset_request(shell->context(), path);
    if (!resolved) {
        // The refused address goes to the trace in full, while the page only gets the error text.
        shell->trace(dump({{"asset_refused", std::string(u)}}));
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, resolved.error().c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    GFile* f = g_file_new_for_path(resolved->c_str());
    GError* err = nullptr;
    // The file is streamed from disk and not read into memory first, which matters for long
    // videos. Opening can still fail after the path was accepted, for instance when the file was
    // removed in between; GLib has then filled err, which is passed on and freed.
    GFileInputStream* stream = g_file_read(f, nullptr, &err);
    g_object_unref(f);
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(*resolved, ec);
    // A length of -1 tells WebKit that the size is unknown. A failed size query thus does not stop
    // a file that could be opened.
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, mime_type_for(*resolved).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Passes a page's message on and returns TRUE to say that the reply is taken care of, even though
// it may come much later. The window is the one whose content manager received the message.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    char* text = jsc_value_to_json(value, 0);
    // JavaScriptCore gives no text for values without a JSON form, such as undefined; those go on
    // as null.
    std::string json_text = text ? text : "null";
    g_free(text);
    // The reply and the script context have to outlive this callback, because a command may be
    // answered from another thread later on. on_page_message takes over both references, and its
    // answer function releases them.
    webkit_script_message_reply_ref(reply);
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    w->shell->on_page_message(*w, json_text, reply, ctx);
    return TRUE;
}

#ifdef LUMARKO_SHELL_PROBE_BUILD
// The page sends a finished text here, so it is read as a string and not turned into JSON again.
// The null reply goes out after on_probe_message has returned, which lets the page wait for a
// picture of the window to be stored.
gboolean probe_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    char* text = jsc_value_to_string(value);
    shell->on_probe_message(text ? text : "");
    g_free(text);
    JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null_value);
    g_object_unref(null_value);
    return TRUE;
}
#endif

// Navigation stays on the app's own pages; web links open in the browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // FALSE leaves the decision about responses to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // Only navigation within a view is let through. A request for a new window falls through to
    // the refusal below even for the app's own address; windows are opened by create_window
    // instead.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_uri(uri) || (uri && std::string_view(uri) == "about:blank"))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    std::string_view u = uri ? uri : "";
    // A real click or key press is required, so a script cannot open the browser by itself.
    if ((u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:")) &&
        webkit_navigation_action_is_user_gesture(action))
        shell->open_external(std::string(u));
    // Also reached by links handed to the browser: for the view itself the navigation is refused
    // in both cases, and the page stays where it is.
    shell->trace(dump({{"navigation_refused", std::string(u)}}));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // The new state also covers changes made through the window manager and not by the page. FALSE
    // lets GTK go on with its own handling.
    w->fullscreen = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->shell->trace(dump({{"window", w->label},
                          {"fullscreen", w->fullscreen},
                          {"maximized", (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0}}));
    return FALSE;
}

// The page sees every key first; a menu accelerator acts only on a key the page left alone,
// which WebKit hands back to the window a second time.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    GtkWidget* focus = gtk_window_get_focus(window);
    // With the focus outside the web view, for example on the notice's close button, GTK's usual
    // order of shortcuts and widgets applies.
    if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
    // TRUE here means that the web view took the key. When the page leaves it alone, WebKit sends
    // the event to the window again, this call returns FALSE, and the menu gets its turn.
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    gtk_window_activate_key(window, event);
    // TRUE in both cases: GTK's own handler would otherwise try the shortcuts and the focused
    // widget a second time.
    return TRUE;
}

constexpr const char* kCloseRequestedEvent = "lumarko://close-requested";

// The close button asks the page when it holds the hook; a page without one, or whose web
// process is gone, would never answer, so the window closes at once.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // FALSE lets GTK destroy the window. Otherwise the page gets the event and TRUE keeps the
    // window open until the page sends "window|close" itself.
    if (!w->close_hook || w->web_gone) return FALSE;
    w->shell->emit_to(w->label, kCloseRequestedEvent, "null");
    return TRUE;
}

constexpr const char* kDisplayRestartedText = "Die Anzeige wurde neu gestartet, weil sie unerwartet beendet wurde.";
constexpr const char* kDisplayRestartedMemoryText =
    "Die Anzeige wurde neu gestartet, weil sie zu viel Arbeitsspeicher belegt hatte.";

// A web process that crashed or was ended for its memory leaves the window without a page: the
// page is loaded again (the catalogue's state lives in the core), and the window says why. One
// the shell ended itself, on the way out, is not replaced.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // Both flags change before anything else, so a click on the close button from here on closes
    // the window and is not sent to a page that cannot answer.
    w->web_gone = true;
    w->close_hook = false;
    w->shell->trace(dump({{"web_process_terminated", w->label},
                          {"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "api"}}));
    // This reason comes from webkit_web_view_terminate_web_process, which the shell calls when a
    // window is destroyed and at exit. Loading the page again would start a new process for a
    // window that is going away.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* text = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? kDisplayRestartedMemoryText : kDisplayRestartedText;
    gtk_label_set_text(GTK_LABEL(w->notice_label), text);
    gtk_widget_show(w->notice);
    w->shell->trace(dump({{"display_restarted", text}, {"window", w->label}}));
    // Loaded again once the signal is done; the window may be gone by then.
    struct Reload {
        GtkShell* shell;
        std::string label;
    };
    // Carries the label and not the Window pointer, because the window can be destroyed and freed
    // before the idle call runs. reload_page looks the label up again and does nothing when it is
    // gone. The second lambda frees the Reload after the call.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            auto* r = static_cast<Reload*>(p);
            r->shell->reload_page(r->label);
            return G_SOURCE_REMOVE;
        },
        new Reload{w->shell, w->label}, [](gpointer p) { delete static_cast<Reload*>(p); });
}

// Hides the bar without destroying it, since w->notice is shown again if the web process ends
// another time.
void on_notice_response(GtkInfoBar* bar, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(bar)); }

// Reacts to the start of a load alone, before the new page's scripts run. Clearing the hook later
// could wipe out one that the new page had just asked for.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // A new page starts without the hook; a reload after a crash has a live process again.
    if (event == WEBKIT_LOAD_STARTED) {
        w->close_hook = false;
        w->web_gone = false;
    }
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    w->shell->on_window_destroyed(w->label);
}

// Files dragged from the file manager reach the page as one event instead of WebKit's own
// drop, which would navigate to the file. Drags that start inside the page stay WebKit's.
constexpr const char* kDragDropEvent = "lumarko://drag-drop";

bool is_file_drag(GdkDragContext* context) {
    // GTK knows the source widget only for drags that began in this program. Those are left to
    // WebKit, for example when the page moves its own elements.
    if (gtk_drag_get_source_widget(context)) return false;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    // A drag that offers no list of files, such as selected text from another program, is not
    // counted and keeps WebKit's own handling.
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

// GTK counts in logical units, the page's event in device pixels: at a scale factor of 2, the
// point 100, 40 is sent as 200, 80.
json drag_position(GtkWidget* widget, int x, int y) {
    int scale = gtk_widget_get_scale_factor(widget);
    return {{"x", x * scale}, {"y", y * scale}};
}

// A "leave" carries its type alone; the other kinds also get the paths and the position last
// stored in the window. Both have to be up to date before this is called.
void emit_drag(GtkShell::Window* w, const char* type) {
    json payload = {{"type", type}};
    if (std::string_view(type) != "leave") {
        payload["paths"] = w->drag_paths;
        payload["position"] = w->drag_position;
    }
    w->shell->emit_to(w->label, kDragDropEvent, dump(payload));
}

// The first motion of a drag asks for its data, and on_drag_data_received then sends "enter".
// Later motions send "over" with the new position. TRUE tells GTK that the view accepts the drag
// at this place; FALSE leaves drags without files to WebKit's handler.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!is_file_drag(context)) return FALSE;
    w->drag_position = drag_position(widget, x, y);
    if (!w->file_drag) {
        // The paths come with the data; "enter" is sent once they are there.
        w->file_drag = true;
        // Emptied so that files of an earlier drag are not reported with this one while its data
        // is still on the way.
        w->drag_paths = json::array();
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
        emit_drag(w, "over");
    }
    // Answered on each motion, since the source shows the pointer according to the last answer.
    // The action is a copy; the files stay where they are.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!w->file_drag || !is_file_drag(context)) return;
    // Keeps the signal from WebKit's own handler, which did not see the beginning of this drag
    // either.
    g_signal_stop_emission_by_name(w->view, "drag-leave");
    // GTK sends a leave just before the drop; the drop itself ends the drag.
    if (w->dropping) return;
    // Only a real departure gets here. Clearing the flag makes the next motion count as a new
    // drag, which asks for its data again.
    w->file_drag = false;
    emit_drag(w, "leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (!is_file_drag(context)) return FALSE;
    // Set before the data is requested, because on_drag_data_received decides by this flag whether
    // the data belongs to an "enter" or to a "drop".
    w->dropping = true;
    w->drag_position = drag_position(widget, x, y);
    // Requested again at the drop, even if the hover already fetched the list, so that the "drop"
    // event carries what the source hands over at that moment.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
                           gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // Data that no file drag has asked for belongs to WebKit's own drag handling and is left to
    // it.
    if (!w->file_drag && !w->dropping) return;
    g_signal_stop_emission_by_name(w->view, "drag-data-received");
    json paths = json::array();
    // Null when the data cannot be read as a list of addresses. The paths then stay empty, and the
    // event is sent all the same.
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            // Only local files; other URIs are ignored.
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(std::string(file));
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    w->drag_paths = std::move(paths);
    // One signal serves both requests: the one from the first motion ends here with "enter", the
    // one from the drop goes on below and closes the drag.
    if (!w->dropping) {
        emit_drag(w, "enter");
        return;
    }
    emit_drag(w, "drop");
    // Success is reported only if at least one local file was found. The FALSE after it tells the
    // source not to delete its files, as it would after a move.
    gtk_drag_finish(context, !w->drag_paths.empty(), FALSE, time);
    // Both flags go back together, after the event was sent. If dropping stayed set, the next
    // drag's first data would be taken for a drop and its leave would be swallowed.
    w->dropping = false;
    w->file_drag = false;
}

// What a menu item needs when it is chosen. It belongs to the item's signal connection and is
// freed along with it.
struct MenuItemData {
    GtkShell* shell;
    std::string id;
    PredefinedItem predefined;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<MenuItemData*>(data);
    // A predefined action is carried out by the shell itself; other items go by their id to the
    // application's menu handler.
    if (d->predefined != PredefinedItem::none) d->shell->on_predefined(d->predefined);
    else d->shell->on_menu_item(d->id);
}

}  // namespace

// --- GtkShell ---------------------------------------------------------------------------

GtkShell::GtkShell(const AppContext& context) : context_(context) {
    // Opened for appending, so several runs can share one trace. Without the variable, trace_
    // stays null and trace returns at once.
    if (const char* path = std::getenv("LUMARKO_SHELL_TRACE"); path && *path) trace_ = std::fopen(path, "a");
#ifdef LUMARKO_SHELL_PROBE_BUILD
    if (const char* p = std::getenv("LUMARKO_SHELL_PROBE"); p && std::string_view(p) == "1") probe_ = true;
    if (const char* p = std::getenv("LUMARKO_SHELL_PROBE"); p && std::string_view(p) == "video") video_probe_ = true;
    // The editor and frames modes also set video_probe_, because create_window tests that flag to
    // decide whether the main window gets a probe, and the finer flag to choose the script and its
    // settings.
    if (const char* p = std::getenv("LUMARKO_SHELL_PROBE"); p && std::string_view(p) == "editor")
        video_probe_ = editor_probe_ = true;
    if (const char* p = std::getenv("LUMARKO_SHELL_PROBE"); p && std::string_view(p) == "walk") walk_probe_ = true;
    if (const char* p = std::getenv("LUMARKO_SHELL_PROBE"); p && std::string_view(p) == "frames")
        video_probe_ = frames_probe_ = true;
    if (const char* p = std::getenv("LUMARKO_SHELL_PROBE"); p && std::string_view(p) == "party") party_probe_ = true;
#endif
}

GtkShell::~GtkShell() {
    if (trace_) std::fclose(trace_);
}

void GtkShell::trace(const std::string& json_line) {
    // The text has to be a JSON object with at least one member, as its opening brace is cut off
    // and replaced below.
    if (!trace_ || json_line.size() < 2) return;
    // Milliseconds since start-up, so timed behaviour can be checked from the trace.
    static const auto start = std::chrono::steady_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Puts the time into the object as its first member: {"exit":0} becomes {"ms":12,"exit":0}.
    // The clock starts with the first line that is traced, because start is set on the first call
    // that gets this far.
    std::string line = fmt::format("{{\"ms\":{},{}", ms, std::string_view(json_line).substr(1));
    // Events and dialogs are traced from threads other than GTK's. The lock keeps the text and its
    // line break together.
    std::lock_guard lock(trace_mutex_);
    std::fputs(line.c_str(), trace_);
    std::fputc('\n', trace_);
    // Flushed line by line: exit ends the process with std::_Exit, which writes out no buffers of
    // its own accord.
    std::fflush(trace_);
}

// The order matters. The web context and its schemes must exist before a view is created on it,
// the shortcut group before the menu that fills it, and the menu bar before the main window that
// takes it in. The first window that cannot be created ends the set-up with its error.
std::expected<void, std::string> GtkShell::build(const MenuBar& menu) {
    // WebKit's memory limit for the web process (the system's memory, at most 3 GB), enforced: a
    // page past it is ended and loaded again instead of growing until the system runs out.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    // The threshold is a share of the memory limit, so 1.0 ends the process once it reaches the
    // whole of it. The poll interval is given in seconds.
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 1.0);
    // Passed at construction, because a web context takes these settings only then; it keeps a
    // copy, so the settings can be freed right after.
    web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // Both schemes get this shell as their user data and call back into it for each request, so
    // the shell must live as long as the web context does.
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), serve_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, std::string(kAssetScheme).c_str(), serve_asset_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Neither scheme is https, so without this WebKit would treat the pages and the media they
    // load as insecure content.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());

    accel_ = gtk_accel_group_new();
    menu_bar_ = build_menu_bar(menu);
    if (!menu_bar_) return std::unexpected(std::string("Das Menü konnte nicht angelegt werden"));
    for (const auto& settings : context_.windows) {
        // Only the window labelled "main" gets the menu bar. A GTK widget can have just one
        // parent, and there is a single menu_bar_.
        auto w = create_window(settings, settings.label == "main");
        if (!w) return std::unexpected(w.error());
    }
    return {};
}

GtkWidget* GtkShell::build_menu_bar(const MenuBar& menu) {
    GtkWidget* bar = gtk_menu_bar_new();
    // A lambda has no name inside itself, so it is passed in as self to be able to go down into
    // submenus. The entries are appended in the order in which the menu lists them.
    auto add_entries = [this](auto&& self, GtkWidget* shell_menu, const std::vector<MenuEntry>& entries) -> void {
        for (const auto& e : entries) {
            GtkWidget* item = nullptr;
            switch (e.kind) {
                case MenuEntryKind::separator: item = gtk_separator_menu_item_new(); break;
                case MenuEntryKind::submenu: {
                    item = gtk_menu_item_new_with_label(e.label.c_str());
                    GtkWidget* sub = gtk_menu_new();
                    // Set on the submenu too, so that GTK connects its items with the same
                    // shortcut group the main window uses.
                    gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
                    self(self, sub, e.entries);
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
                    break;
                }
                case MenuEntryKind::check:
                    item = gtk_check_menu_item_new_with_label(e.label.c_str());
                    // Set before the "activate" handler is connected further down; otherwise the
                    // initial mark would already raise a menu event.
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
                    // Kept by id so that set_menu_checked can find the widget later. The map is
                    // touched on the GTK thread.
                    check_items_[e.id] = item;
                    break;
                case MenuEntryKind::item:
                case MenuEntryKind::predefined:
                    item = gtk_menu_item_new_with_label(e.label.c_str());
                    break;
            }
            gtk_widget_set_sensitive(item, e.enabled);
            if (e.kind == MenuEntryKind::item || e.kind == MenuEntryKind::check || e.kind == MenuEntryKind::predefined) {
                auto* data = new MenuItemData{this, e.id, e.predefined};
                // The destroy notification deletes the data when the item or its connection goes
                // away, so nobody else may free it.
                g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_activate), data,
                                      [](gpointer d, GClosure*) { delete static_cast<MenuItemData*>(d); },
                                      GConnectFlags(0));
                if (e.accelerator) {
                    Accel a = parse_accelerator(*e.accelerator);
                    // GTK_ACCEL_VISIBLE shows the shortcut beside the label. A text in which no
                    // key was found leaves the item usable by mouse without one.
                    if (a.key) gtk_widget_add_accelerator(item, "activate", accel_, a.key, a.mods, GTK_ACCEL_VISIBLE);
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), item);
        }
    };
    add_entries(add_entries, bar, menu.submenus);
    return bar;
}

// Builds the view first, then the window around it, connects the signals, starts loading and
// finally enters the window in the tables. Returns a pointer that windows_ goes on owning, or an
// error when the label is already in use.
std::expected<GtkShell::Window*, std::string> GtkShell::create_window(const WindowSettings& s, bool with_menu) {
    if (find(s.label)) return std::unexpected(fmt::format("Ein Fenster mit der Bezeichnung {} gibt es bereits", s.label));
    auto owned = std::make_unique<Window>();
    // The callbacks receive this plain pointer. It stays valid when owned is moved into windows_
    // at the end, since the move passes on the ownership and leaves the object where it is.
    Window* w = owned.get();
    w->shell = this;
    w->label = s.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumarko", nullptr);
    // The part after "::" limits the connection to messages of the handler "lumarko", so those of
    // the probe do not arrive here.
    g_signal_connect(content, "script-message-with-reply-received::lumarko", G_CALLBACK(on_script_message), w);
    // WebKit injects the scripts only into pages whose address matches, so a page from elsewhere
    // would not receive the bridge.
    const char* allow[] = {"lumarko://localhost/*", nullptr};
    std::string label_script = fmt::format("window.__LUMARKO_IPC_LABEL__={};", dump(json(s.label)));
    // Added in this order, the label first, so that it is already set when the bridge script runs.
    // Both run at the start of the document, ahead of the page's own scripts, and not in embedded
    // frames.
    for (std::string_view src : {std::string_view(label_script), context_.web_assets.bridge_script}) {
        std::string source(src);
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
#ifdef LUMARKO_SHELL_PROBE_BUILD
    // The plain probe goes into each window that is opened. The other modes drive the main page
    // and would get in their own way if a second window ran the same script.
    if (probe_ || ((video_probe_ || walk_probe_ || party_probe_) && s.label == "main")) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumarkoProbe", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::lumarkoProbe", G_CALLBACK(probe_message_cb), this);
        // Splits an environment variable at ':' into a JSON list and drops empty parts: "a::b"
        // gives ["a","b"]. A variable that is not set gives an empty list, which still leaves a
        // valid script.
        auto env_list = [](const char* name) {
            json items = json::array();
            std::string_view l = std::getenv(name) ? std::getenv(name) : "";
            for (std::size_t start = 0; start < l.size();) {
                auto colon = l.find(':', start);
                auto part = l.substr(start, colon == std::string_view::npos ? l.size() - start : colon - start);
                if (!part.empty()) items.push_back(std::string(part));
                if (colon == std::string_view::npos) break;
                start = colon + 1;
            }
            return items;
        };
        // The frames script has to be chosen before the last case, because that mode sets
        // video_probe_ as well.
        std::string probe = probe_        ? kProbeScriptTemplate
                            : walk_probe_ ? kWalkProbeScriptTemplate
                            : frames_probe_ ? kFramesProbeScriptTemplate
                            : party_probe_ ? kPartyProbeScriptTemplate
                                            : kVideoProbeScriptTemplate;
        // Placed inside the function that the first line opens, so the helpers share its scope and
        // leave no names on the page's window object.
        probe.insert(probe.find('\n') + 1, kProbeHelpers);
        // The second number is the length of the placeholder including both percent signs: 8 for
        // %ASSETS%, 7 for %CASES%. The lists are put in as JSON, which is valid script text, so a
        // quote in a file name does not break the probe.
        if (probe_) probe.replace(probe.find("%ASSETS%"), 8, dump(env_list("LUMARKO_SHELL_PROBE_ASSETS")));
        else if (party_probe_) probe.replace(probe.find("%CASES%"), 7, dump(env_list("LUMARKO_SHELL_PROBE_CASES")));
        else if (walk_probe_) {
            const char* rounds = std::getenv("LUMARKO_SHELL_PROBE_ROUNDS");
            // Without the variable, or with a text that is no number, this is 0 rounds: the page
            // still reports that it is there, but takes no steps.
            probe.replace(probe.find("%ROUNDS%"), 8, std::to_string(rounds ? std::atoi(rounds) : 0));
        } else {
            probe.replace(probe.find("%VIDEOS%"), 8, dump(env_list("LUMARKO_SHELL_PROBE_VIDEOS")));
            if (!frames_probe_) probe.replace(probe.find("%EDITOR%"), 8, editor_probe_ ? "true" : "false");
        }
        WebKitUserScript* script = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
#endif

    // Every page here is the program's own: the list player, the editors and the full window
    // start sound without a click of their own, which WebKit's default policy refuses.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The context, the content manager and the policies can only be given at construction, which
    // is why the view is made with g_object_new. It holds its own references, so those made here
    // are dropped right after.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           content, "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // Console messages of the page go to standard output only when a trace was asked for.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, trace_ != nullptr);
    // Composited, a paused video's layer stays empty after a seek until something else repaints
    // the page: a frame step left the stage dark for seconds. Painted with the page, it shows the
    // frame the seek lands on. The pages draw no WebGL.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // This handler needs the shell alone; most of the others get the Window, whose state they read
    // and change.
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);

    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, s.title.c_str());
    // The icon must be square with four bytes a pixel, red, green, blue and opacity. Data of
    // another length is skipped, because GDK would read past its end.
    if (context_.default_window_icon.size() == std::size_t(kWindowIconSize * kWindowIconSize * 4)) {
        // The image data is not copied, so the bytes in the context must stay in place for as long
        // as the window uses the icon.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   kWindowIconSize, kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
        gtk_window_set_icon(w->window, icon);
        g_object_unref(icon);
    }
    gtk_window_set_default_size(w->window, s.width, s.height);
    GdkGeometry hints{};
    hints.min_width = s.min_width;
    hints.min_height = s.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(w->window, s.resizable);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Windows made later by a page pass false here and have neither the bar nor its shortcuts.
    if (with_menu && menu_bar_) {
        gtk_box_pack_start(GTK_BOX(box), menu_bar_, FALSE, FALSE, 0);
        gtk_window_add_accel_group(w->window, accel_);
    }
    w->notice = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(w->notice), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(w->notice), TRUE);
    w->notice_label = gtk_label_new(nullptr);
    // Lets the text wrap, so a long notice does not force the window to be wider.
    gtk_label_set_line_wrap(GTK_LABEL(w->notice_label), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(w->notice))), w->notice_label);
    g_signal_connect(w->notice, "response", G_CALLBACK(on_notice_response), nullptr);
    gtk_widget_show(w->notice_label);
    // Keeps gtk_widget_show_all from revealing the notice with the rest of the window. The label
    // inside was shown on its own just before, so showing the bar later is enough to make both
    // visible.
    gtk_widget_set_no_show_all(w->notice, TRUE);
    gtk_box_pack_start(GTK_BOX(box), w->notice, FALSE, FALSE, 0);
    // The web view takes the space that the menu bar and the notice leave over, and shrinks while
    // the notice is shown.
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), box);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

    std::string url = fmt::format("{}/{}", kAppOrigin, s.url);
    // Started after the signals are connected, so the first load already passes through
    // on_decide_policy and on_load_changed.
    webkit_web_view_load_uri(w->view, url.c_str());
    if (s.maximized) gtk_window_maximize(w->window);
    if (s.fullscreen) gtk_window_fullscreen(w->window);
    if (s.visible) gtk_widget_show_all(GTK_WIDGET(w->window));
    // Keys reach the page only when the view has the focus, and on_key_press also looks at the
    // focus to decide whom to ask first.
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    if (s.focused) gtk_window_present(w->window);

    {
        // labels_ repeats the keys of windows_ under a lock, so that has_window can answer on a
        // thread that must not touch windows_. Entries are added here and taken out in
        // on_window_destroyed.
        std::lock_guard lock(labels_mutex_);
        labels_.insert(s.label);
    }
    windows_.emplace(s.label, std::move(owned));
    trace(dump({{"window_created", s.label}, {"title", s.title}}));
    return w;
}

// For the GTK thread, since windows_ has no lock. Null means that there is no such window, and
// callers have to expect that after any delay.
GtkShell::Window* GtkShell::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// The active window, or "main" when none of them is, for example while another program has the
// focus. The result is null once the main window is gone.
GtkShell::Window* GtkShell::focused_window() {
    for (auto& [label, w] : windows_)
        if (gtk_window_is_active(w->window)) return w.get();
    return find("main");
}

void GtkShell::reload_page(const std::string& label) {
    Window* w = find(label);
    if (!w) return;
    webkit_web_view_reload(w->view);
    // The view takes the focus back, which may have moved to the notice's button, so the keyboard
    // works again in the loaded page.
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
}

void GtkShell::end_web_processes() {
    // Each view is asked for its own process. on_web_process_terminated recognises the reason and
    // does not load the pages again.
    for (auto& [label, w] : windows_) webkit_web_view_terminate_web_process(w->view);
}

// Called from the "destroy" signal, whose handlers run before the window gives up its children, so
// the view can still be used here. The label is free again afterwards, and a new window may take
// it.
void GtkShell::on_window_destroyed(const std::string& label) {
    // Its web process ends with the window, also one too busy to hear that its page closed.
    if (Window* w = find(label)) webkit_web_view_terminate_web_process(w->view);
    {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(label);
    }
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The pointer may still be on the stack of the signal emission; free it afterwards.
    Window* raw = it->second.release();
    // Taken out of the map at once, so that find and drain_events no longer see the window,
    // although its memory is freed only in the idle call below.
    windows_.erase(it);
    g_idle_add([](gpointer p) -> gboolean { delete static_cast<Window*>(p); return G_SOURCE_REMOVE; }, raw);
    // The main window's end leaves the GTK loop and with it the program; closing another window
    // does not.
    if (label == "main") gtk_main_quit();
}

// Takes a message from a page through three gates: the sender, the nesting depth and, for window
// operations, the permission. Whatever the outcome, answer has to be called exactly once, because
// it settles the page's promise and releases the two references taken in on_script_message.
void GtkShell::on_page_message(Window& w, const std::string& json_text, void* reply_ptr, void* ctx_ptr) {
    auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
    auto* ctx = static_cast<JSCContext*>(ctx_ptr);
    // Copied, since a command's answer can arrive after the window is closed. None of the lambdas
    // below keeps w.
    std::string label = w.label;
    // Expects text that is already JSON and puts it into the envelope unchanged, giving for
    // example {"ok":true,"reply":null}. Plain messages must therefore go through dump(json(...))
    // first.
    auto answer = [this, reply, ctx](bool ok, std::string text) {
        std::string body = "{\"ok\":" + std::string(ok ? "true" : "false") + ",\"reply\":" + text + "}";
        // Commands may finish on another thread, but the script context and the reply belong to
        // the GTK thread. Called there already, this runs at once.
        run_on_main([reply, ctx, body = std::move(body)] {
            JSCValue* v = jsc_value_new_string(ctx, body.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
        });
    };
    // Only the app's own pages in the windows "main" and "full" may call commands.
    if (!is_app_uri(webkit_web_view_get_uri(w.view)) || (label != "main" && label != "full")) {
        trace(dump({{"message_refused", label}}));
        answer(false, dump(json("Befehl von fremder Seite abgelehnt")));
        return;
    }
    // Measured on the raw text, before a tree is built from it and before dump walks through that
    // tree again.
    if (jsonio::json_nesting_too_deep(json_text)) {
        trace(dump({{"message_refused", label}}));
        answer(false, dump(json(std::string(jsonio::kJsonTooDeep))));
        return;
    }
    // Parsed without exceptions: broken text gives a discarded value, which is no object, so the
    // name stays empty and the arguments become an empty object.
    json msg = json::parse(json_text, nullptr, false);
    std::string name = msg.is_object() && msg.contains("cmd") && msg["cmd"].is_string() ? msg["cmd"].get<std::string>() : "";
    json args = msg.is_object() && msg.contains("args") ? msg["args"] : json::object();
    // Window operations run right here because they touch GTK. The other commands go to delivery_
    // at the end, so that the loop stays free while they work.
    if (name.starts_with("plugin:")) {
        bool ok = false;
        std::string text;
        // Depends on both the operation and the window's label. A refusal leaves ok false and
        // returns the reason as the reply.
        if (auto allowed = check_plugin_permission(name, label); !allowed) text = dump(json(allowed.error()));
        else {
            try {
                text = run_plugin(w, name, dump(args), ok);
            } catch (const std::exception& e) {
                // Malformed arguments of a page-side operation must not take the window down.
                ok = false;
                text = dump(json(fmt::format("Ungültige Argumente für {}: {}", name, e.what())));
            }
        }
        trace(dump({{"command", name}, {"window", label}, {"ok", ok}}));
        answer(ok, std::move(text));
        return;
    }
    // Carries the answer function to wherever the command ends. It holds the name and not the
    // window, for the trace line.
    auto channel = std::make_shared<ReplyChannel>([this, name, answer](bool ok, std::string text) {
        // Tested here although trace tests it too, so that a large reply is not parsed again when
        // there is no trace to write.
        if (trace_) trace(dump({{"command", name}, {"ok", ok}, {"reply", jsonio::parse_json_bounded(text)}}));
        answer(ok, std::move(text));
    });
    // The label goes along with the call, so the command knows which window asked. Its result
    // comes back through channel and not as a return value.
    delivery_.post([this, call = std::make_shared<CommandCall>(name, std::move(args), label, channel)]() mutable {
        deliver_command(*app_, std::move(*call));
    });
}

#ifdef LUMARKO_SHELL_PROBE_BUILD
void GtkShell::on_probe_message(const std::string& json_text) {
    json v = jsonio::parse_json_bounded(json_text);
    // A shot: the main window's pixels as the X server holds them, what is on screen, kept as
    // <LUMARKO_SHELL_PROBE_SHOTS>/<name>.png before the page hears back.
    const char* shots = std::getenv("LUMARKO_SHELL_PROBE_SHOTS");
    auto main = windows_.find("main");
    // Each condition has to hold before a picture is taken; a message without "shot", or a run
    // without the folder variable, is simply traced below.
    if (v.is_object() && v.contains("shot") && v["shot"].is_string() && shots && main != windows_.end()) {
        std::string name = v["shot"].get<std::string>();
        // Reduced to letters, digits and '-', so the name is a plain file name without a path;
        // "pause-0-1" stays as it is.
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-'; });
        GtkWidget* view = GTK_WIDGET(main->second->view);
        GdkWindow* gw = gtk_widget_get_window(view);
        // Waits until the X server has worked off the drawing requests sent so far, so the picture
        // shows their result.
        gdk_display_sync(gdk_display_get_default());
        GtkAllocation box;
        gtk_widget_get_allocation(view, &box);
        // A view without a window of its own lies in its parent's at its allocation.
        if (gtk_widget_get_has_window(view)) box.x = box.y = 0;
        GdkPixbuf* pixels = gw ? gdk_pixbuf_get_from_window(gw, box.x, box.y, box.width, box.height) : nullptr;
        if (pixels) {
            gdk_pixbuf_save(pixels, fmt::format("{}/{}.png", shots, name).c_str(), "png", nullptr, nullptr);
            g_object_unref(pixels);
        }
    }
    // A point the page wants clicked by the test: told in the screen's coordinates as well.
    if (v.is_object() && v.contains("seekbar_click") && v["seekbar_click"].is_array() && v["seekbar_click"].size() == 2 &&
        v["seekbar_click"][0].is_number() && v["seekbar_click"][1].is_number() &&
        main != windows_.end()) {
        GtkWidget* view = GTK_WIDGET(main->second->view);
        GtkWidget* top = gtk_widget_get_toplevel(view);
        int x = 0, y = 0, ox = 0, oy = 0;
        // Two steps lead to the screen: from the view to its top-level window, then by that
        // window's origin. A point at 10, 20 in the window whose origin is 300, 100 is told as
        // 310, 120.
        gtk_widget_translate_coordinates(view, top, v["seekbar_click"][0].get<int>(), v["seekbar_click"][1].get<int>(), &x, &y);
        if (GdkWindow* tw = gtk_widget_get_window(top)) gdk_window_get_origin(tw, &ox, &oy);
        v["screen"] = json::array({ox + x, oy + y});
    }
    // Text that is no JSON is kept as a string, so nothing the page sends is lost from the trace.
    trace(dump({{"probe", v.is_discarded() ? json(json_text) : v}}));
}
#endif

// Carries out one "plugin:" operation on the GTK thread and returns its reply as JSON text, with
// ok telling success from failure. The caller has already checked the permission. Arguments of a
// wrong type may throw from the JSON library; on_page_message catches that and turns it into a
// refusal.
std::string GtkShell::run_plugin(Window& w, const std::string& name, const std::string& args_json, bool& ok) {
    json args = jsonio::parse_json_bounded(args_json);
    if (!args.is_object()) args = json::object();
    // An operation works on the window named in the arguments, or on the sender's own window when
    // none is named.
    auto label_arg = [&]() -> std::string {
        return args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>() : w.label;
    };
    ok = true;
    // Cuts off "plugin:", which is 7 characters long; on_page_message only calls this for names
    // that begin with it.
    std::string_view cmd = std::string_view(name).substr(7);
    if (cmd == "event|emit" || cmd == "event|emit_to") {
        std::string event = args.value("event", "");
        // An event without a payload is sent with null, so the receiving script still gets two
        // arguments.
        std::string payload = dump(args.contains("payload") ? args["payload"] : json());
        if (cmd == "event|emit") emit(event, payload);
        else emit_to(args.value("target", ""), event, payload);
        return "null";
    }
    // Events are pushed to the pages as scripts without a list of listeners, so there is nothing
    // to register. The close request is the exception: listening to it makes the close button ask
    // the page first, and unlistening gives the button back.
    if (cmd == "event|listen" || cmd == "event|unlisten") {
        if (args.value("event", "") == kCloseRequestedEvent)
            if (Window* target = find(label_arg())) target->close_hook = cmd == "event|listen";
        return "null";
    }
    if (cmd == "app|name") return dump(json(context_.package.name));
    if (cmd == "app|version") return dump(json(context_.package.version));
    if (cmd == "app|identifier") return dump(json(context_.identifier));
    if (cmd == "app|supports_multiple_windows") return "true";
    if (cmd == "window|get_all_windows") {
        json labels = json::array();
        for (const auto& [l, _] : windows_) labels.push_back(l);
        return dump(labels);
    }
    // One lookup for the whole group: an unknown label is refused here, so the operations below
    // can use target without testing it.
    if (cmd.starts_with("window|") && cmd != "window|create") {
        Window* target = find(label_arg());
        if (!target) {
            ok = false;
            return dump(json(fmt::format("Fenster {} nicht gefunden", label_arg())));
        }
        if (cmd == "window|set_fullscreen") {
            bool on = args.value("value", false);
            if (on) gtk_window_fullscreen(target->window);
            else gtk_window_unfullscreen(target->window);
            return "null";
        }
        // Answers from the last state event. Right after set_fullscreen it can still be the old
        // value, until the window manager has made the change.
        if (cmd == "window|is_fullscreen") return target->fullscreen ? "true" : "false";
        if (cmd == "window|set_focus") {
            gtk_window_present(target->window);
            gtk_widget_grab_focus(GTK_WIDGET(target->view));
            return "null";
        }
        if (cmd == "window|show") {
            gtk_widget_show_all(GTK_WIDGET(target->window));
            return "null";
        }
        if (cmd == "window|close") {
            // Destroys the window without another close request, so a page that was asked by
            // on_delete_event can finish closing this way. When it closes its own window, the
            // Window object still lives until the loop is idle, and the answer can be sent.
            gtk_widget_destroy(GTK_WIDGET(target->window));
            return "null";
        }
        if (cmd == "window|title") return dump(json(gtk_window_get_title(target->window) ? gtk_window_get_title(target->window) : ""));
        if (cmd == "window|is_focused") return gtk_window_is_active(target->window) ? "true" : "false";
        if (cmd == "window|is_maximized") return gtk_window_is_maximized(target->window) ? "true" : "false";
        // Both values are needed; with one missing the call falls through to the text at the end
        // for operations that do not exist. A value that is no number makes get throw.
        if (cmd == "window|set_size" && args.contains("width") && args.contains("height")) {
            gtk_window_resize(target->window, args["width"].get<int>(), args["height"].get<int>());
            return "null";
        }
        if (cmd == "window|set_position" && args.contains("x") && args.contains("y")) {
            gtk_window_move(target->window, args["x"].get<int>(), args["y"].get<int>());
            return "null";
        }
        if (cmd == "window|current_monitor") {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(target->window));
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(target->window));
            // A window that is not realised has no GdkWindow. The primary monitor is tried next,
            // then the first one in the list, and with none at all the page gets null.
            GdkMonitor* m = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
            if (!m) m = gdk_display_get_primary_monitor(display);
            if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
            if (!m) return "null";
            GdkRectangle geo{}, work{};
            gdk_monitor_get_geometry(m, &geo);
            gdk_monitor_get_workarea(m, &work);
            // GDK answers in logical units; the page expects physical pixels and the scale.
            int scale = std::max(1, gdk_monitor_get_scale_factor(m));
            // A monitor of 1920 by 1080 logical units at scale 2 is told as 3840 by 2160.
            // Positions are multiplied in the same way.
            auto rect = [scale](const GdkRectangle& r) {
                return json{{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
                            {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
            };
            const char* model = gdk_monitor_get_model(m);
            json g = rect(geo);
            // Not each monitor reports a model; the name is null then and not an empty text.
            return dump({{"name", model ? json(model) : json()}, {"position", g["position"]}, {"size", g["size"]},
                         {"workArea", rect(work)}, {"scaleFactor", scale}});
        }
        if (cmd == "window|inner_size") {
            int width = 0, height = 0;
            gtk_window_get_size(target->window, &width, &height);
            return dump({{"width", width}, {"height", height}});
        }
    }
    if (cmd == "webview|create_webview_window" || cmd == "window|create") {
        std::string url = args.value("url", "index.html");
        // New windows show the app's own page only.
        if (url.starts_with('/')) url.erase(0, 1);
        // Tested after a single leading slash was removed, so "/index.html" becomes "index.html"
        // and passes, while an address with a scheme is refused before a window exists.
        // create_window puts the origin in front.
        if (url.find("://") != std::string::npos || url.starts_with("//")) {
            ok = false;
            return dump(json("Nur eigene Seiten können in einem Fenster geöffnet werden"));
        }
        // A missing value or one that is no number gives the fallback. Fractions are cut off, so
        // 799.6 becomes 799; flag treats the true and false values alike.
        auto number = [&](const char* key, int fallback) {
            return args.contains(key) && args[key].is_number() ? static_cast<int>(args[key].get<double>()) : fallback;
        };
        auto flag = [&](const char* key, bool fallback) {
            return args.contains(key) && args[key].is_boolean() ? args[key].get<bool>() : fallback;
        };
        // Filled by position, so the order has to match the members of WindowSettings. Adding a
        // member in the middle there would shift the values given here.
        WindowSettings s{label_arg(), url, args.value("title", context_.product_name), number("width", 1280),
                         number("height", 800), 400, 300, false, flag("fullscreen", false), flag("resizable", true),
                         flag("visible", true), flag("focus", true)};
        // A borderless window such as "full" must not be held to the usual minimum size.
        if (!flag("decorations", true)) s.min_width = s.min_height = 1;
        auto created = create_window(s, false);
        if (!created) {
            ok = false;
            return dump(json(created.error()));
        }
        GtkWindow* win = (*created)->window;
        // These are set after create_window, as WindowSettings carries no such members. The title
        // bar, the task bar entry and the stacking order thus change on a window that may already
        // be shown.
        gtk_window_set_decorated(win, flag("decorations", true));
        gtk_window_set_skip_taskbar_hint(win, flag("skipTaskbar", false));
        gtk_window_set_keep_above(win, flag("alwaysOnTop", false));
        // Moved only when both coordinates are named; otherwise the window manager chooses the
        // place.
        if (args.contains("x") && args.contains("y")) gtk_window_move(win, number("x", 0), number("y", 0));
        return "null";
    }
    // Reached by names that no branch above has answered, including window operations whose
    // arguments were incomplete.
    ok = false;
    return dump(json(not_built_text(name)));
}

void GtkShell::on_menu_item(const std::string& id) {
    // A choice made before the application is attached, or without a menu handler, has no effect.
    if (app_ && app_->on_menu) app_->on_menu(*app_, id);
}

void GtkShell::on_predefined(PredefinedItem item) {
    // Looked up at the moment of the choice, so editing and window actions go to the window in
    // use. It can be null, which is why the cases test it.
    Window* w = focused_window();
    auto edit = [w](const char* command) {
        // The command acts on whatever has the focus inside the page, as the corresponding key
        // would.
        if (w) webkit_web_view_execute_editing_command(w->view, command);
    };
    switch (item) {
        case PredefinedItem::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case PredefinedItem::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case PredefinedItem::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
        case PredefinedItem::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
        case PredefinedItem::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case PredefinedItem::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case PredefinedItem::toggle_fullscreen:
            // Switches according to the state last reported by the window manager, so it also
            // leaves a full screen that was entered in another way.
            if (w) w->fullscreen ? gtk_window_unfullscreen(w->window) : gtk_window_fullscreen(w->window);
            break;
        case PredefinedItem::minimize:
            if (w) gtk_window_iconify(w->window);
            break;
        case PredefinedItem::maximize:
            if (w) gtk_window_is_maximized(w->window) ? gtk_window_unmaximize(w->window) : gtk_window_maximize(w->window);
            break;
        case PredefinedItem::about: {
            const MenuBar& menu = app_menu();
            message_box(fmt::format("About {}", menu.about.name), about_text(menu.about), MessageKind::info);
            break;
        }
        case PredefinedItem::quit: gtk_main_quit(); break;
        case PredefinedItem::none: break;
    }
}

// Can be called from any thread. Scripts wait in queue_ in the order of their arrival, and only
// the first one after a drain wakes the GTK loop: three scripts queued in a row cause a single
// call of drain_events, which sends them all.
void GtkShell::queue_script(std::optional<std::string> window, std::string script) {
    bool schedule = false;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.emplace_back(std::move(window), std::move(script));
        if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    // Done after the lock is released. On the GTK thread run_on_main calls drain_events at once,
    // and that takes the same mutex; inside the block above it would wait for itself.
    if (schedule) run_on_main([this] { drain_events(); });
}

void GtkShell::drain_events() {
    std::deque<std::pair<std::optional<std::string>, std::string>> batch;
    {
        std::lock_guard lock(queue_mutex_);
        // The queue is taken over and the flag reset under one lock, so a script added a moment
        // later either is in this batch or schedules a new drain. The scripts are then run without
        // the lock, so other threads can go on queueing.
        batch.swap(queue_);
        drain_scheduled_ = false;
    }
    for (auto& [target, script] : batch) {
        for (auto& [label, w] : windows_) {
            // No target means each open window. A script for a label that no longer exists matches
            // none and is dropped without an error.
            if (target && *target != label) continue;
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }
}

// Sends an event to the pages of all windows. It is traced when it is queued, so the trace line
// can come before the page has seen it.
void GtkShell::emit(std::string_view event, std::string_view payload_json) {
    trace(dump({{"event", event}, {"payload", jsonio::parse_json_bounded(payload_json)}, {"target", nullptr}}));
    queue_script(std::nullopt, event_script(event, payload_json));
}

void GtkShell::emit_to(std::string_view window, std::string_view event, std::string_view payload_json) {
    trace(dump({{"event", event}, {"payload", jsonio::parse_json_bounded(payload_json)}, {"target", window}}));
    queue_script(std::string(window), event_script(event, payload_json));
}

// Unlike the events, the source is run as it stands, without any quoting; the caller is
// responsible for a complete script.
void GtkShell::eval_script(std::string_view window, std::string_view script) {
    trace(dump({{"script", {{"window", window}, {"source", script}}}}));
    queue_script(std::string(window), std::string(script));
}

namespace {

void add_dialog_filters(GtkFileChooser* chooser, const DialogRequest& request) {
    for (const auto& f : request.filters) {
        // A new filter has a floating reference, which the chooser takes over when it is added, so
        // it is not released here.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // The extensions come without a dot: "jpg" becomes the pattern "*.jpg".
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        // A filter without extensions (programs have none) lists every file.
        if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// The list and the names in it belong to the caller. Each name is freed after it was copied, and
// g_slist_free then releases the list's own links.
std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* l = files; l; l = l->next) {
        paths.emplace_back(static_cast<char*>(l->data));
        g_free(l->data);
    }
    g_slist_free(files);
    return paths;
}

// A folder that stands for a document ("Urlaub.bildsammlung") is chosen by entering it, with a
// double click or "Öffnen" on it, as the file manager opens such a folder.
constexpr gint kDocumentFolderResponse = 1;

// Shared between the dialog's signal handlers and the function that runs it. It lives on that
// function's stack, so the widget has to be destroyed before the function returns.
struct DocumentFolderPick {
    GtkDialog* dialog = nullptr;
    std::vector<std::string> suffixes;
    bool shown = false;
    // Empty until a matching folder is entered. It holds the result and also keeps later folder
    // changes from answering a second time.
    std::string folder;
};

void document_folder_entered(GtkFileChooser* chooser, gpointer data) {
    auto* pick = static_cast<DocumentFolderPick*>(data);
    // The chooser settles on its first folder while it is shown; that is no choice of the user's.
    if (!pick->shown || !pick->folder.empty()) return;
    // Null for places without a local path, such as a list of recent files; these cannot be a
    // document folder.
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    if (!current) return;
    std::string folder(current);
    g_free(current);
    for (const auto& suffix : pick->suffixes) {
        // With the extension "bildsammlung" the suffix is ".bildsammlung", so entering a folder
        // such as "Urlaub.bildsammlung" ends the dialog, while an ordinary folder is opened for
        // browsing.
        if (folder.size() > suffix.size() && folder.ends_with(suffix)) {
            pick->folder = folder;
            // Not an accept response: the chooser would veto that for a folder and open it instead.
            gtk_dialog_response(pick->dialog, kDocumentFolderResponse);
            return;
        }
    }
}

std::optional<std::vector<std::string>> run_file_or_folder_dialog(const DialogRequest& request, GtkWindow* parent) {
    // A real dialog widget and not the native chooser used in GtkShell::dialog, because the folder
    // handler needs signals of the widget and a response code of its own.
    GtkWidget* widget = gtk_file_chooser_dialog_new(request.title.empty() ? nullptr : request.title.c_str(), parent,
                                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Abbrechen", GTK_RESPONSE_CANCEL,
                                                    "_Öffnen", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    add_dialog_filters(chooser, request);
    if (!request.default_path.empty()) gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
    DocumentFolderPick pick;
    pick.dialog = GTK_DIALOG(widget);
    for (const auto& f : request.filters)
        for (const auto& ext : f.extensions) pick.suffixes.push_back("." + ext);
    // "map" runs its own handler first, so the chooser has settled on its first folder before this.
    g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<DocumentFolderPick*>(data)->shown = true; }),
                     &pick);
    g_signal_connect(widget, "current-folder-changed", G_CALLBACK(document_folder_entered), &pick);
    std::optional<std::vector<std::string>> result;
    // Runs its own loop until there is a response, during which the handlers fill pick. The
    // special response yields the entered folder, "Öffnen" the selected files, and anything else
    // leaves the result empty as a cancelled dialog.
    gint response = gtk_dialog_run(GTK_DIALOG(widget));
    if (response == kDocumentFolderResponse) result = std::vector<std::string>{pick.folder};
    else if (response == GTK_RESPONSE_ACCEPT) result = chosen_files(chooser);
    gtk_widget_destroy(widget);
    return result;
}

}  // namespace

// Shows a chooser on the GTK thread and holds the calling thread until the user has decided, which
// is why request can be captured by reference. No value means cancelled.
std::optional<std::vector<std::string>> GtkShell::dialog(const DialogRequest& request) {
    return run_on_main_wait([this, &request]() -> std::optional<std::vector<std::string>> {
        // Without a main window the dialog opens on its own, with no parent to stay in front of.
        Window* parent = find("main");
        if (request.kind == DialogKind::open_file_or_folder) {
            trace(dump({{"dialog", request.title}}));
            return run_file_or_folder_dialog(request, parent ? GTK_WINDOW(parent->window) : nullptr);
        }
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
        if (request.kind == DialogKind::save_file) action = GTK_FILE_CHOOSER_ACTION_SAVE;
        if (request.kind == DialogKind::pick_folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            request.title.empty() ? nullptr : request.title.c_str(), parent ? parent->window : nullptr, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        // Several files can be picked only for open_files, yet the result is a list in each case,
        // with one entry for the single choices.
        gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogKind::open_files);
        if (request.kind == DialogKind::save_file) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_dialog_filters(chooser, request);
        if (!request.default_path.empty()) gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
        if (!request.suggested_name.empty() && request.kind == DialogKind::save_file)
            gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
        trace(dump({{"dialog", request.title}}));
        std::optional<std::vector<std::string>> result;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) result = chosen_files(chooser);
        // The native chooser is a plain object and not a widget, so it is released by its
        // reference and not with gtk_widget_destroy.
        g_object_unref(native);
        return result;
    });
}

void GtkShell::message_box(std::string_view title, std::string_view text, MessageKind kind) {
    trace(dump({{"messagebox", {{"title", title}, {"text", text}}}}));
    // Returns once the box has been closed. The waiting caller keeps title and text alive, so they
    // are captured by reference.
    run_on_main_wait([&] { run_message_dialog(title, text, kind); });
}

void run_message_dialog(std::string_view title, std::string_view text, MessageKind kind) {
    GtkMessageType type = kind == MessageKind::error ? GTK_MESSAGE_ERROR
                          : kind == MessageKind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The text is passed as an argument to "%s", since it may contain percent signs that GTK would
    // otherwise read as format instructions. The function uses nothing of the shell, but it has to
    // run on the GTK thread.
    GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), std::string(title).c_str());
    gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
}

std::expected<void, std::string> GtkShell::open_uri(std::string_view uri) {
    trace(dump({{"opened", uri}}));
    // Waits for the launch so that a failure can be returned as text. Success means that the
    // system accepted the address, not that a page has appeared.
    return run_on_main_wait([u = std::string(uri)]() -> std::expected<void, std::string> {
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) return {};
        std::string text = fmt::format("Browser konnte nicht geöffnet werden ({}).", err ? err->message : "unbekannter Fehler");
        if (err) g_error_free(err);
        return std::unexpected(text);
    });
}

void GtkShell::open_external(const std::string& uri) {
    // For callers that have no one to tell: a failure is left in the trace and otherwise dropped.
    if (auto r = open_uri(uri); !r) trace(dump({{"open_failed", r.error()}}));
}

bool GtkShell::has_window(std::string_view label) const {
    // Uses labels_ and its lock in place of windows_, so other threads can ask without waiting for
    // the GTK loop. The window may still close right after the answer.
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(label);
}

void GtkShell::set_fullscreen(std::string_view label, bool fullscreen) {
    // The label is copied, as the view may point to text that is gone when the GTK thread gets to
    // this. The call does not wait, and an unknown label has no effect.
    run_on_main([this, l = std::string(label), fullscreen] {
        if (Window* w = find(l)) fullscreen ? gtk_window_fullscreen(w->window) : gtk_window_unfullscreen(w->window);
    });
}

void GtkShell::focus_window(std::string_view label) {
    // Also handed over without waiting. The window is looked up when the work runs, so one closed
    // in the meantime is passed over.
    run_on_main([this, l = std::string(label)] {
        Window* w = find(l);
        if (!w) return;
        gtk_window_set_accept_focus(w->window, FALSE);
        gtk_window_set_accept_focus(w->window, TRUE);
        gtk_window_present(w->window);
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
    });
}

// The answer comes from the menu's description, which can be read on the calling thread; the
// widget itself changes afterwards on the GTK thread. True thus means that such a check item
// exists, not that the mark is already drawn. Only direct entries of the top menus are searched.
bool GtkShell::set_menu_checked(std::string_view id, bool checked) {
    bool known = false;
    for (const auto& sub : app_menu().submenus)
        for (const auto& e : sub.entries)
            if (e.id == id && e.kind == MenuEntryKind::check) known = true;
    if (!known) return false;
    run_on_main([this, key = std::string(id), checked] {
        auto it = check_items_.find(key);
        if (it == check_items_.end()) return;
        // Setting the mark must not raise the item's own menu event.
        g_signal_handlers_block_matched(it->second, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_menu_activate, nullptr);
        // Without the block around it, this call would emit "activate" as a click does, and
        // on_menu_activate would report a choice that the user did not make.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
        g_signal_handlers_unblock_matched(it->second, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_menu_activate, nullptr);
        trace(dump({{"menu_checked", key}, {"checked", checked}}));
    });
    return true;
}

// Ends the whole process and does not return to its caller. The work in end has to run on the GTK
// thread because it goes through windows_ and calls WebKit.
void GtkShell::exit(int code) {
    trace(dump({{"exit", code}}));
    auto end = [this, code] {
        // Done by hand before std::_Exit, which runs no destructors and no exit handlers and
        // flushes no streams: the web processes, the run's own temporary folder and the two output
        // streams would otherwise be left as they are.
        end_web_processes();
        platform::remove_own_run_folder();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    };
    if (g_main_context_is_owner(g_main_context_default())) end();
    // Ended on the GTK thread, so no window call is cut off halfway; this thread waits for it.
    run_on_main(end);
    // Keeps the calling thread from going on with work while the process is being ended;
    // std::_Exit takes this thread down with the others.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The folder of the running executable, found through Linux's link to it, so it does not depend on
// the current directory. If the link cannot be read, the path is empty.
std::filesystem::path GtkShell::resource_dir() const {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace lumarko
