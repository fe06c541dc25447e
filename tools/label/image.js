'use strict';
// Decodes a photograph into 8-bit RGB bytes as stored (EXIF orientation is not
// applied: labels are in the coordinates of the stored picture). JPEG goes through
// jpeg-js; other formats through ImageMagick, which writes raw RGB.

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

function teacherModules() {
  const dir = process.env.ORCADA_TEACHER_DIR || path.join(process.env.HOME, '.cache/orcada/teachers');
  return path.join(dir, 'node_modules');
}

function decodeRgb(file) {
  const buf = fs.readFileSync(file);
  if (buf[0] === 0xff && buf[1] === 0xd8) {
    const jpeg = require(path.join(teacherModules(), 'jpeg-js'));
    const img = jpeg.decode(buf, { useTArray: true, formatAsRGBA: false, maxMemoryUsageInMB: 2048 });
    return { width: img.width, height: img.height, data: img.data };
  }
  const convert = fs.existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';
  const [w, h] = execFileSync(convert, [file, '-format', '%w %h', 'info:']).toString().trim().split(' ').map(Number);
  const data = execFileSync(convert, [file, '-depth', '8', 'rgb:-'], { maxBuffer: w * h * 3 + 1024 });
  if (data.length !== w * h * 3) throw new Error(`${file}: decoded ${data.length} bytes, expected ${w * h * 3}`);
  return { width: w, height: h, data: new Uint8Array(data) };
}

module.exports = { decodeRgb, teacherModules };
