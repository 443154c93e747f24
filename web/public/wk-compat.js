// Runs before any module script (modules are deferred). Some libraries assign
// `toString` on their own objects in strict mode, which throws when the
// inherited Object.prototype.toString is not writable; make it writable and
// configurable again, keeping the same function.
(function () {
  try {
    var d = Object.getOwnPropertyDescriptor(Object.prototype, 'toString');
    if (!d || !(d.writable && d.configurable)) {
      Object.defineProperty(Object.prototype, 'toString', {
        value: (d && d.value) || Object.prototype.toString,
        writable: true,
        configurable: true,
        enumerable: false,
      });
    }
  } catch (e) {
    console.warn('[wk-compat] toString descriptor reset failed', e);
  }
})();
