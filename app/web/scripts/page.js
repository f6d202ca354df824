// What the page holds for its whole life.
const Page = {
  state: null,          // the last full state, with heartbeat members merged in
  stateSentAt: 0,       // send order of the request that brought it
  pushSentAt: 0,        // the same order, for the last camera record the window pushed
  view: 'tether',
  lang: 'it',
  cacheTag: Date.now(), // appended to image URLs, fixed for one page load
  jobsRunning: { provini: false, j2000: false },
  download: KDownload.newMemory(),
  downloadTimer: null,
};
