// A read position in a file and a window of bytes read around it, so a parser walks a file of
// any size in reads of a bounded size.

import fs from "node:fs";

export class FileWindow {
  constructor(fd, size, invalid, windowBytes) {
    this.fd = fd;
    this.size = size;
    this.invalid = invalid;
    this.windowBytes = windowBytes;
    this.position = 0;
    this.buffer = Buffer.alloc(0);
    this.bufferStart = 0;
  }
  // Makes the `length` bytes at the position readable in `buffer`; fewer near the end of the file.
  fill(length) {
    if (this.position >= this.bufferStart && this.position + length <= this.bufferStart + this.buffer.length) return;
    const want = Math.min(Math.max(length, this.windowBytes), this.size - this.position);
    const buffer = Buffer.alloc(want);
    const n = fs.readSync(this.fd, buffer, 0, want, this.position);
    this.buffer = buffer.subarray(0, n);
    this.bufferStart = this.position;
  }
}
