import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "esnext",
  },
  server: { port: 1420, strictPort: true },
});
