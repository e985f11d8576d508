import { useEffect, useRef } from "react";
import { useLatest } from "../../hooks/useLatest";
import { hexToRgb } from "./colors";
import { AURORA_FRAGMENT_SHADER, AURORA_VERTEX_SHADER } from "./auroraShaders";
import { type DrawingSchedule, startDrawingSchedule } from "./drawingSchedule";

const DEFAULT_STOPS = ["#EA580C", "#FBBF24", "#FFFBEB"];
// Drawing pixels per CSS pixel in each direction. The glow is a smooth gradient whose shape varies
// only slowly across the width, so a quarter of the pixels, stretched by the canvas, looks the same
// and costs a quarter of the shading where WebGL runs in software.
export const DRAWING_SCALE = 0.5;

interface LiveProps {
  colorStops: string[];
  amplitude: number;
  blend: number;
  speed: number;
  time?: number;
}

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    console.error("[AuroraBackground] Shader compile failed:", gl.getShaderInfoLog(shader));
    gl.deleteShader(shader);
    return null;
  }
  return shader;
}

function stopsToUniform(stops: string[]): Float32Array {
  return new Float32Array(stops.slice(0, 3).flatMap((hex) => hexToRgb(hex)));
}

export interface AuroraBackgroundProps {
  colorStops: string[];
  blend?: number;
  amplitude?: number;
  speed?: number;
}

/**
 * The animated amber glow behind the main window: one full-window triangle and a noise-driven
 * fragment shader on a WebGL 2 canvas, drawn on the schedule of drawingSchedule (a few frames a
 * second, none while nobody looks). Without WebGL 2 the page simply has no background.
 */
export default function AuroraBackground({
  colorStops = DEFAULT_STOPS,
  amplitude = 1,
  blend = 0.5,
  speed = 0.3,
  time,
}: AuroraBackgroundProps & { time?: number }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const live = useLatest<LiveProps>({ colorStops, amplitude, blend, speed, time });
  const stopsKey = colorStops.join(",");

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return undefined;
    const canvas = document.createElement("canvas");
    // No antialiasing: the one triangle's edges lie outside the canvas, so multisampling would only
    // add work (a resolve of every frame) without changing a pixel.
    const gl = canvas.getContext("webgl2", { alpha: true, premultipliedAlpha: true, antialias: false });
    if (!gl) {
      console.warn("[AuroraBackground] WebGL 2 is not available; drawing no background");
      return undefined;
    }
    gl.clearColor(0, 0, 0, 0);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    canvas.style.backgroundColor = "transparent";
    canvas.style.display = "block";
    canvas.style.width = "100%";
    canvas.style.height = "100%";
    host.appendChild(canvas);

    const vertex = compile(gl, gl.VERTEX_SHADER, AURORA_VERTEX_SHADER);
    const fragment = compile(gl, gl.FRAGMENT_SHADER, AURORA_FRAGMENT_SHADER);
    const program = gl.createProgram();
    let schedule: DrawingSchedule | undefined;
    const release = () => {
      schedule?.stop();
      window.removeEventListener("resize", resize);
      if (canvas.parentNode === host) host.removeChild(canvas);
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    };
    const resize = () => {
      const width = Math.round(host.offsetWidth * DRAWING_SCALE);
      const height = Math.round(host.offsetHeight * DRAWING_SCALE);
      canvas.width = width;
      canvas.height = height;
      gl.viewport(0, 0, width, height);
      if (program) gl.uniform2f(gl.getUniformLocation(program, "uResolution"), width, height);
      // Resizing clears the canvas: draw again at once, also while the animation is paused.
      schedule?.redraw();
    };
    if (!vertex || !fragment || !program) {
      release();
      return undefined;
    }
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      console.error("[AuroraBackground] Program link failed:", gl.getProgramInfoLog(program));
      release();
      return undefined;
    }
    gl.useProgram(program);

    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    const position = gl.getAttribLocation(program, "position");
    gl.enableVertexAttribArray(position);
    gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);

    const uTime = gl.getUniformLocation(program, "uTime");
    const uAmplitude = gl.getUniformLocation(program, "uAmplitude");
    const uBlend = gl.getUniformLocation(program, "uBlend");
    const uColorStops = gl.getUniformLocation(program, "uColorStops");
    gl.uniform1f(uTime, 0);
    gl.uniform1f(uAmplitude, amplitude);
    gl.uniform1f(uBlend, blend);
    gl.uniform3fv(uColorStops, stopsToUniform(live.current.colorStops));
    window.addEventListener("resize", resize);
    resize();

    const draw = (clockMs: number) => {
      const current = live.current;
      gl.uniform1f(uTime, (current.time ?? clockMs * 0.01) * current.speed * 0.1);
      gl.uniform1f(uAmplitude, current.amplitude);
      gl.uniform1f(uBlend, current.blend);
      gl.uniform3fv(uColorStops, stopsToUniform(current.colorStops));
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    };
    schedule = startDrawingSchedule({ draw });
    return release;
    // The program is rebuilt only when these change; the rest is read every frame.
  }, [amplitude, blend, stopsKey, speed, live]);

  return <div ref={hostRef} className="aurora-container" data-testid="aurora" />;
}
