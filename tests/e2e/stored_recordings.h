// A page script's reader of the recordings the page's recording store keeps: `storedEvents(id)`
// resolves with a recording's events as its IndexedDB holds them (the recording's copy in local
// storage, "velto-recording-session.<id>", names their number as `eventsInDatabase`). Read only once
// that copy names them: opening the database before the store has made it would make it empty.
#pragma once

namespace velto::testing {

inline constexpr const char* kStoredEventsScript = R"JS(
  const storedEvents = (sessionId) => new Promise((resolve, reject) => {
    const open = indexedDB.open('velto-recordings');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const request = db.transaction('event-chunks').objectStore('event-chunks')
        .getAll(IDBKeyRange.bound([sessionId, 0], [sessionId, Infinity]));
      request.onsuccess = () => { db.close(); resolve(request.result.flat()); };
      request.onerror = () => { db.close(); reject(request.error); };
    };
  });
)JS";

}  // namespace velto::testing
