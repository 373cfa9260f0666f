#!/bin/sh
# Makes the seed corpus of the audio decoding fuzz target: tiny tones in every container and
# codec the player accepts, plus files it must refuse. Needs the ffmpeg command-line tool.
set -eu
out="$(dirname "$0")/../fuzz/corpus/audio_decode"
mkdir -p "$out"
tone() { # name, channels expression, rate, seconds, codec arguments...
  name=$1 expr=$2 rate=$3 seconds=$4
  shift 4
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "aevalsrc=$expr:s=$rate:d=$seconds" \
    -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$@" "$out/$name"
}
sine='0.2*sin(2*PI*440*t)'
tone mono_u8.wav "$sine" 8000 0.1 -c:a pcm_u8
tone stereo_s16.wav "$sine|$sine" 8000 0.05 -c:a pcm_s16le
tone mono_s24.wav "$sine" 8000 0.05 -c:a pcm_s24le
tone mono_f32.wav "$sine" 8000 0.05 -c:a pcm_f32le
tone mono.flac "$sine" 8000 0.05 -c:a flac
tone stereo.mp3 "$sine|$sine" 22050 0.3 -c:a libmp3lame -b:a 32k
tone mono.ogg "$sine" 8000 0.3 -c:a libvorbis -q:a 0
tone mono.m4a "$sine" 8000 0.3 -c:a aac -b:a 16k
tone mono.aac "$sine" 8000 0.2 -c:a aac -b:a 16k -f adts
tone opus.ogg "$sine" 48000 0.1 -c:a libopus -b:a 8k
printf 'ffconcat version 1.0\nfile /etc/passwd\n' > "$out/concat.ffconcat"
printf '#EXTM3U\n#EXTINF:1,x\n/etc/hostname\n' > "$out/playlist.m3u"
